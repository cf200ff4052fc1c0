// StopSignal's native event on both platforms: set only while a wait watches it,
// cleared only after it was set.
#include "device/stop_signal.h"

namespace pinwatch {

void StopSignal::SetNativeIfWaited() {
  if (native_ != kNoNativeEvent && nativeWaiters_.load() > 0 && !nativeSet_.exchange(true)) {
    SetNativeEvent(native_);
  }
}

void StopSignal::Reset() {
  requested_.store(false);
  if (native_ != kNoNativeEvent && nativeSet_.exchange(false)) {
    ClearNativeEvent(native_);
  }
}

}  // namespace pinwatch
