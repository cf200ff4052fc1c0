// StopSignal over an eventfd (the native build): its counter turns non-zero on
// Request and is drained on Reset, so it reads as ready for every waiter in between.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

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

void StopSignal::Request() {
  requested_.store(true);
  SetNativeIfWaited();
}

void StopSignal::SetNativeEvent(NativeEvent event) {
  // Fails only when the counter is about to overflow: it is non-zero then anyway.
  eventfd_write(Fd(event), 1);
}

void StopSignal::ClearNativeEvent(NativeEvent event) {
  eventfd_t drained = 0;
  eventfd_read(Fd(event), &drained);  // non-blocking: nothing to drain is fine
}

bool StopSignal::WaitUntil(Deadline deadline) const {
  // poll() ignores a negative descriptor: without an eventfd this is a plain sleep.
  const NativeWait waiting(*this);
  pollfd entry{Fd(waiting.event()), POLLIN, 0};
  while (!IsRequested()) {
    const int rc = ::poll(&entry, 1, TimeoutMsUntil(deadline));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc != 0 || SteadyClock::now() >= deadline) {
      break;
    }
  }
  return IsRequested();
}

}  // namespace pinwatch
