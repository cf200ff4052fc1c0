// The one way a test replaces what the module calls through a swappable table (the
// socket calls, the file calls, the publisher's clock, the settings' screen): a
// guard that puts its replacement in the place, an entry or a whole table, for its
// scope and the value that was there back at its end, however the test leaves it.
// Header-only, so that a unit test links nothing more for it.
//
//   const test::ScopedSwap refused(ActiveDeviceSocketCalls().openStreamSocket, &Refuse);
//   test::ScopedSwap<DeviceSocketCalls> kept{ActiveDeviceSocketCalls()};  // entries set later
//
// Thread use: only while no other thread reads the place (no polling thread runs).
#pragma once

#include <utility>

namespace pinwatch::test {

template <typename T>
class ScopedSwap {
  // The replacement converts to the place's type (a lambda to a function pointer):
  // the type comes from the place alone.
  struct Same {
    using type = T;
  };

 public:
  // Keeps the value in `place`, for the test to change at will, and puts it back.
  explicit ScopedSwap(T& place) : place_(place), saved_(place) {}
  ScopedSwap(T& place, typename Same::type replacement) : ScopedSwap(place) {
    place_ = std::move(replacement);
  }
  ~ScopedSwap() { place_ = std::move(saved_); }
  ScopedSwap(const ScopedSwap&) = delete;
  ScopedSwap& operator=(const ScopedSwap&) = delete;

 private:
  T& place_;
  T saved_;
};

}  // namespace pinwatch::test
