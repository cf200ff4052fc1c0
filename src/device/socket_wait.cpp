// Sliced socket waits over the socket seam.
#include "device/socket_wait.h"

#include <algorithm>

namespace pinwatch {

SlicedWait WaitSocketUntil(SocketHandle socket, SocketWait which, SteadyClock::time_point deadline,
                           const StopSignal& stop) {
  for (;;) {
    if (stop.IsRequested()) {
      return SlicedWait::kStopped;
    }
    const auto now = SteadyClock::now();
    const auto remaining =
        now < deadline ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : 0;
    const int slice = static_cast<int>(std::min<decltype(remaining)>(remaining, kWaitSliceMs));
    switch (WaitSocket(socket, which, slice)) {
      case WaitResult::kReady:
        return SlicedWait::kReady;
      case WaitResult::kFailed:
        return SlicedWait::kFailed;
      case WaitResult::kTimedOut:
        break;
    }
    if (SteadyClock::now() >= deadline) {
      return stop.IsRequested() ? SlicedWait::kStopped : SlicedWait::kTimedOut;
    }
  }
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
    case SlicedWait::kReady:
      *error = PendingSocketError(socket);
      return *error == 0 ? BoundedConnect::kConnected : BoundedConnect::kFailed;
    case SlicedWait::kTimedOut:
      *error = SocketTimeoutError();
      return BoundedConnect::kFailed;
    case SlicedWait::kFailed:
      *error = SocketLastError();
      return BoundedConnect::kFailed;
    case SlicedWait::kStopped:
      break;
  }
  return BoundedConnect::kStopped;
}

}  // namespace pinwatch
