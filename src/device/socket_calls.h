// The socket calls whose failures the device reports, reached through one table so
// that tests can make them fail (the way a fault shows on a real system: no socket
// library, a name that does not resolve or a resolver that never answers, no socket
// to be had). The table holds this platform's functions until a test swaps an entry.
//
// Thread use: swap entries only while no device thread runs; the thread's start
// orders the change before its reads. An abandoned lookup ends through its own
// object, whichever entry started it.
#pragma once

#include "device/name_lookup.h"
#include "device/socket.h"

namespace pinwatch {

struct DeviceSocketCalls {
  int (*libraryStart)() = &SocketLibraryStart;
  void (*libraryStop)() = &SocketLibraryStop;
  // Starts the lookup of a host that is no dotted address.
  StartNameLookupFunction startNameLookup = &StartSystemNameLookup;
  SocketHandle (*openStreamSocket)(int family) = &OpenStreamSocket;
  bool (*setSendTimeout)(SocketHandle socket, int timeoutMs) = &SetSendTimeout;
};

// The table every Device calls through.
DeviceSocketCalls& ActiveDeviceSocketCalls();

}  // namespace pinwatch
