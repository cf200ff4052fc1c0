// The bounded operations of the device link over the socket seam: waiting on a
// socket, connecting, resolving the module's address. Each waits on the socket (or
// the name lookup) and the stop signal together, so that a stop request ends it at
// once, and gives up at its deadline. Closing a socket from another thread does not
// reliably wake a thread blocked on it, so nothing here relies on that.
//
// Contract: called by the thread that uses the socket; returns when the awaited
// thing happens, at the deadline or at a stop request, whichever comes first.
#pragma once

#include <chrono>

#include "device/name_lookup.h"
#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds from now until `deadline`, rounded up; 0 once it has passed.
int MillisecondsUntil(SteadyClock::time_point deadline);

// Waits until `socket` is ready for `which`, `deadline` passes or `stop` is
// requested. Readiness is looked for at least once, also with a deadline already
// past; a stop request already made wins over everything.
WaitResult WaitSocketUntil(SocketHandle socket, SocketWait which, SteadyClock::time_point deadline,
                           const StopSignal& stop);

enum class BoundedConnect { kConnected, kFailed, kStopped };

// Connects `socket` to `address` without blocking: waits until the connection
// stands, fails, `deadline` passes or `stop` is requested. On kFailed `*error` holds
// the code to report (the platform's time-out code when the deadline passed).
BoundedConnect ConnectUntil(SocketHandle socket, const SocketAddress& address,
                            SteadyClock::time_point deadline, const StopSignal& stop, int* error);

enum class BoundedResolve { kResolved, kFailed, kStopped };

// Resolves `host` into `*address` with `port`: a dotted IPv4 address at once,
// without asking the resolver; a name through a lookup that `startLookup` starts,
// until it answers, `timeoutMs` passes or `stop` is requested. A lookup given up is
// kept as the abandoned one, and while that still runs no other is started: the
// result is then kFailed at once. On kFailed `*error` holds the resolver's code, or
// ResolveTimeoutError() when the time ran out or the abandoned lookup still runs.
BoundedResolve ResolveWithin(const char* host, int port, int timeoutMs,
                             StartNameLookupFunction startLookup, const StopSignal& stop,
                             SocketAddress* address, int* error);

}  // namespace pinwatch
