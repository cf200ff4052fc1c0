// Bounded waits, connect and name resolution over the socket seam.
#include "device/socket_wait.h"

#include <algorithm>
#include <climits>

namespace pinwatch {

// Builds the deadline-bound steps of a connection from the seam's primitives. Callers give a point
// in time, which becomes a millisecond count just before each socket wait, and the stop signal's
// event goes along into that wait. ConnectUntil and ResolveWithin then fold the wait results into
// three outcomes, and a stop leaves *error at 0.
int MillisecondsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  // A deadline 2.3 ms away gives 3 and one already past gives 0; the upper bound keeps a far
  // deadline from overflowing the int.
  return static_cast<int>(std::clamp<decltype(left.count())>(left.count(), 0, INT_MAX));
}

WaitResult WaitSocketUntil(SocketHandle socket, SocketWait which, SteadyClock::time_point deadline,
                           const StopSignal& stop) {
  return WaitSocket(socket, which, MillisecondsUntil(deadline), &stop.event());
}

BoundedConnect ConnectUntil(SocketHandle socket, const SocketAddress& address,
                            SteadyClock::time_point deadline, const StopSignal& stop, int* error) {
  *error = 0;
  switch (StartConnect(socket, address, error)) {
    case ConnectStart::kConnected:
      return BoundedConnect::kConnected;
    case ConnectStart::kFailed:
      return BoundedConnect::kFailed;
    case ConnectStart::kInProgress:
      break;
  }
  switch (WaitSocketUntil(socket, SocketWait::kWritable, deadline, stop)) {
    // Writable only means that the attempt is over. The pending socket error tells how it ended: 0
    // for connected, otherwise the reason it failed.
    case WaitResult::kReady:
      *error = PendingSocketError(socket);
      return *error == 0 ? BoundedConnect::kConnected : BoundedConnect::kFailed;
    case WaitResult::kTimedOut:
      *error = SocketTimeoutError();
      return BoundedConnect::kFailed;
    case WaitResult::kFailed:
      *error = SocketLastError();
      return BoundedConnect::kFailed;
    case WaitResult::kStopped:
      break;
  }
  return BoundedConnect::kStopped;
}

BoundedResolve ResolveWithin(const char* host, int port, int timeoutMs,
                             StartNameLookupFunction startLookup, const StopSignal& stop,
                             SocketAddress* address, int* error) {
  *error = 0;
  if (ParseIpv4Address(host, port, address)) {
    return BoundedResolve::kResolved;
  }
  if (stop.IsRequested()) {
    return BoundedResolve::kStopped;  // no lookup for an answer nobody will wait for
  }
  if (AbandonedLookupStillRuns(stop)) {
    // One outstanding lookup at most: this poll fails as one that ran out of time.
    *error = ResolveTimeoutError();
    return BoundedResolve::kFailed;
  }
  NameLookup* lookup = startLookup(host, port, error);
  if (lookup == nullptr) {
    return BoundedResolve::kFailed;
  }
  switch (lookup->Wait(timeoutMs, stop)) {
    case WaitResult::kReady:
      *error = lookup->Finish(address);
      return *error == 0 ? BoundedResolve::kResolved : BoundedResolve::kFailed;
    case WaitResult::kTimedOut:
    case WaitResult::kFailed:
      AbandonNameLookup(lookup);
      *error = ResolveTimeoutError();
      return BoundedResolve::kFailed;
    case WaitResult::kStopped:
      break;
  }
  AbandonNameLookup(lookup);
  return BoundedResolve::kStopped;
}

}  // namespace pinwatch
