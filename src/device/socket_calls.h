// The seam for the system calls that tests make fail: a process-wide table of
// function pointers, initialised to this platform's functions, that a test swaps an
// entry of for a scope (as SQLite's table of system calls). The Device and its
// address resolving (ResolveUntil) reach exactly these four through it, each because
// a test needs its failure as it shows on a real system: no socket library
// (libraryStart, with libraryStop to match), a name that does not resolve or a
// resolver that never answers (startNameLookup), no socket to be had
// (openStreamSocket). Every other socket call is made directly (socket.h): its
// faults come from a real peer on loopback (a refused, silent, dripping or resetting
// module), which needs no seam. An entry joins the table only with a test that makes
// it fail.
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
};

// The table every Device calls through: one for the process.
inline DeviceSocketCalls& ActiveDeviceSocketCalls() {
  static DeviceSocketCalls calls;
  return calls;
}

}  // namespace pinwatch
