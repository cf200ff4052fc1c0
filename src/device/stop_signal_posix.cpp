// Event over an eventfd (the native build): its counter turns non-zero on Set and is
// drained on Reset, so it reads as ready for every waiter in between.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "device/stop_signal.h"

namespace pinwatch {
namespace {

using Clock = std::chrono::steady_clock;

int Fd(NativeEvent event) { return static_cast<int>(event); }

// poll() until one of `fds` is ready or `ms` have passed, through interruptions.
// A negative fd is ignored by poll, so a missing event makes this a plain sleep.
int PollFor(pollfd* fds, nfds_t count, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int rc = ::poll(fds, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (rc >= 0 || errno != EINTR) {
      return rc;
    }
  }
}

}  // namespace

Event::Event() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  native_ = fd < 0 ? kNoNativeEvent : NativeEvent{fd};
}

Event::~Event() {
  if (native_ != kNoNativeEvent) {
    ::close(Fd(native_));
  }
}

void Event::Set() {
  set_.store(true);
  if (native_ != kNoNativeEvent) {
    // Fails only when the counter is about to overflow: it is non-zero then anyway.
    eventfd_write(Fd(native_), 1);
  }
}

void Event::Reset() {
  set_.store(false);
  if (native_ != kNoNativeEvent) {
    eventfd_t drained = 0;
    eventfd_read(Fd(native_), &drained);  // non-blocking: nothing to drain is fine
  }
}

bool Event::WaitFor(int ms) const {
  if (!IsSet()) {
    pollfd entry{Fd(native_), POLLIN, 0};
    PollFor(&entry, 1, ms);
  }
  return IsSet();
}

int WaitForEither(const Event& first, const Event& second, int ms) {
  if (!first.IsSet() && !second.IsSet()) {
    pollfd entries[2] = {{Fd(first.native()), POLLIN, 0}, {Fd(second.native()), POLLIN, 0}};
    PollFor(entries, 2, ms);
  }
  if (first.IsSet()) {
    return 0;
  }
  return second.IsSet() ? 1 : -1;
}

}  // namespace pinwatch
