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

}  // namespace pinwatch
