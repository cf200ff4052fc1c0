// Name lookups that run on a thread of the system's own and that a stop request can
// walk away from. A resolver blocks for as long as a name server keeps silent, and
// nothing interrupts it, so the polling thread never calls it directly: it starts
// the lookup (glibc's getaddrinfo_a natively, GetAddrInfoExW with an event on
// Windows, both answered on the system's own threads) and waits for its end
// together with the stop event and a bound.
//
// At most one lookup is outstanding per module. One that is walked away from (a stop
// request, or its bound) is kept as the abandoned lookup; while it still runs, no
// other is started, and the next poll that sees it ended gives its memory back. No
// code of this module runs on the system's thread, and the lookup holds no reference
// to the module: an unload while one is outstanding leaves only its memory (and on
// Windows its event) to the system's thread, which writes its answer there and
// nothing more, and the module is unmapped as usual.
//
// Thread use: a lookup belongs to the thread that started it (the polling thread);
// the abandoned-lookup calls are made by one polling thread at a time.
#pragma once

#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

class NameLookup {
 public:
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Waits until `deadline` for the end of the lookup, together with `stop`: kReady
  // once it has ended, kStopped (a stop already requested wins), or kTimedOut.
  virtual WaitResult Wait(Deadline deadline, const StopSignal& stop) = 0;
  // For a lookup that has ended: 0 with `*address` set (when `address` is not
  // null), or the resolver's error code. Frees the lookup.
  virtual int Finish(SocketAddress* address) = 0;

 protected:
  NameLookup() = default;
  virtual ~NameLookup() = default;
};

// Starts looking `host` up, for an address with `port` in it. Returns nullptr with
// `*error` set (the system's code) when no lookup could be started or the system
// answered at once with a failure.
using StartNameLookupFunction = NameLookup* (*)(const char* host, int port, int* error);

// The system's lookup (name_lookup_posix.cpp, name_lookup_win.cpp): the first IPv4
// address of `host` from the hosts file or the name servers.
NameLookup* StartSystemNameLookup(const char* host, int port, int* error);

// Resolves `host` into `*address` with `port`: a dotted IPv4 address at once,
// without asking the resolver; a name through the lookup that the device's call
// table starts (startNameLookup, socket_calls.h), until it answers, `deadline`
// passes or `stop` is requested. A lookup given up is kept as the abandoned one,
// and while that still runs no other is started: the result is then kFailed at
// once. On kFailed `*error` holds the resolver's code, or
// ResolveTimeoutError() when the time ran out or the abandoned lookup still runs.
StepEnd ResolveUntil(const char* host, int port, Deadline deadline, const StopSignal& stop,
                     SocketAddress* address, int* error);

// Whether the lookup abandoned earlier still runs. One that has ended since is
// released here, and false is returned. `stop` only bounds the look.
bool AbandonedLookupStillRuns(const StopSignal& stop);

// Keeps `lookup`, which may still run, as the abandoned lookup; the caller lets go
// of it. Only when none is kept already (AbandonedLookupStillRuns said false).
void AbandonNameLookup(NameLookup* lookup);

}  // namespace pinwatch
