// StopSignal's native event over an eventfd (the native build): its counter turns
// non-zero on Request and is drained on Reset, so it reads as ready for every socket
// or lookup wait in between.
#include <sys/eventfd.h>
#include <unistd.h>

#include "device/stop_signal.h"

namespace pinwatch {
namespace {

int Fd(NativeEvent event) { return static_cast<int>(event); }

}  // namespace

StopSignal::StopSignal() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  native_ = fd < 0 ? kNoNativeEvent : NativeEvent{fd};
}

StopSignal::~StopSignal() {
  if (native_ != kNoNativeEvent) {
    ::close(Fd(native_));
  }
}

void StopSignal::SetNativeEvent(NativeEvent event) {
  // Fails only when the counter is about to overflow: it is non-zero then anyway.
  eventfd_write(Fd(event), 1);
}

void StopSignal::ClearNativeEvent(NativeEvent event) {
  eventfd_t drained = 0;
  eventfd_read(Fd(event), &drained);  // non-blocking: nothing to drain is fine
}

}  // namespace pinwatch
