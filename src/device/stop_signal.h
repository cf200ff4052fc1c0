// Event and StopSignal: the things a wait of the device link can be woken by. An
// Event is a manual-reset event of the platform (an eventfd natively, an event
// object on Windows), so that one wait can watch it together with a socket; the
// StopSignal is the event that makes the polling thread end. A plain sleep would
// make Stop sit out its full length.
//
// Contract: Set, Reset, IsSet (Request, Reset, IsRequested) may be called from any
// thread; the waits block the calling thread only. Reset is for a fresh start, when
// no thread waits. What a thread wrote before Set is visible to a thread that has
// seen the event set. Should the system have no event to give (out of handles), the
// flag still works but waits run their full length: every wait is bounded, so a stop
// is then late, never lost.
#pragma once

#include <atomic>
#include <cstdint>

namespace pinwatch {

// The platform's waitable object: an eventfd, or an event HANDLE on Windows.
using NativeEvent = std::intptr_t;
inline constexpr NativeEvent kNoNativeEvent = -1;

class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event and wakes every waiter; it stays set until Reset.
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(); }

  // Waits up to `ms` milliseconds; returns at once when the event is set. Returns
  // whether it is.
  bool WaitFor(int ms) const;

  // For the platform's own waits; kNoNativeEvent when there is none.
  NativeEvent native() const { return native_; }

 private:
  std::atomic<bool> set_{false};
  NativeEvent native_ = kNoNativeEvent;
};

// Waits up to `ms` milliseconds until `first` or `second` is set. Returns 0 or 1
// for the one that is (`first` when both are), or -1 when the time ran out.
int WaitForEither(const Event& first, const Event& second, int ms);

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the request and wakes every waiter, the socket waits among them.
  void Request() { event_.Set(); }
  void Reset() { event_.Reset(); }
  bool IsRequested() const { return event_.IsSet(); }

  // Waits up to `ms` milliseconds; returns at once when stopping is requested.
  // Returns whether it was.
  bool WaitFor(int ms) const { return event_.WaitFor(ms); }

  const Event& event() const { return event_; }

 private:
  Event event_;
};

}  // namespace pinwatch
