// Waiting on a socket without ever blocking past a stop request: the wait runs in
// short slices and looks at the stop signal between them, because closing a socket
// from another thread does not reliably wake a thread blocked on it.
//
// Contract: called by the thread that uses the socket; returns within one slice of
// the deadline or of a stop request.
#pragma once

#include <chrono>

#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

using SteadyClock = std::chrono::steady_clock;

// The longest a wait goes without looking at the stop signal.
inline constexpr int kWaitSliceMs = 10;

enum class SlicedWait { kReady, kTimedOut, kStopped, kFailed };

// Waits until `socket` is ready for `which`, `deadline` passes or `stop` is
// requested. Readiness is looked for at least once, also with a deadline already
// past; a stop request already made wins over everything.
SlicedWait WaitSocketUntil(SocketHandle socket, SocketWait which, SteadyClock::time_point deadline,
                           const StopSignal& stop);

enum class BoundedConnect { kConnected, kFailed, kStopped };

// Connects `socket` to `address` without blocking: waits in slices until the
// connection stands, fails, `deadline` passes or `stop` is requested. On kFailed
// `*error` holds the code to report (the platform's time-out code when the deadline
// passed).
BoundedConnect ConnectUntil(SocketHandle socket, const SocketAddress& address,
                            SteadyClock::time_point deadline, const StopSignal& stop, int* error);

}  // namespace pinwatch
