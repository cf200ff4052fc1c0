// Planted name lookups: a blocking stand-in for the resolver (a function that
// answers, fails, or keeps silent like SilentResolver::LookUp) run on a thread of
// the test's own, behind the device's NameLookup interface, as the system runs its
// own lookups. Planted through the device's socket call table:
//   ActiveDeviceSocketCalls().startNameLookup = PlantLookUp(&SilentResolver::LookUp);
//
// Threads: PlantLookUp and WaitUntilPlantedLookupsEnded on the test's thread while no
// device thread runs; the lookups on the device's polling thread.
#pragma once

#include <chrono>

#include "device/name_lookup.h"
#include "device/socket.h"

namespace pinwatch::test {

// A resolver as a blocking call: 0 with `*address` set, or an error code.
using LookUpFunction = int (*)(const char* host, int port, SocketAddress* address);

// Makes `lookUp` the function of every planted lookup; returns the start function to
// put into the socket call table.
StartNameLookupFunction PlantLookUp(LookUpFunction lookUp);

// Waits until every planted lookup's function has returned and its end is seen;
// false after `timeout`. For the end of a test whose lookups were let go.
bool WaitUntilPlantedLookupsEnded(std::chrono::milliseconds timeout);

// How many planted lookups the device has not given back (Finish) yet.
int PlantedLookupsHeld();

}  // namespace pinwatch::test
