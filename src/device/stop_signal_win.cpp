// Event over a manual-reset event object (Windows): set by SetEvent, cleared by
// ResetEvent, seen by WaitForMultipleObjects where a socket or a second event is
// waited for too. A wait on the event alone (the pause between passes, every 20 ms
// for as long as the plugin is connected) sleeps on a condition variable instead:
// that wait stays in the process, where a wait on an event object is a round trip
// to the system's object manager (under Wine a request to wineserver and a wake-up
// from it), which cost the idle thread a third more CPU time than a plain Sleep.
#include <windows.h>

#include <chrono>

#include "device/stop_signal.h"

namespace pinwatch {
namespace {

HANDLE Handle(NativeEvent event) { return reinterpret_cast<HANDLE>(event); }

DWORD Timeout(int ms) { return ms < 0 ? 0 : static_cast<DWORD>(ms); }

// One lock and condition variable for every Event of the process: Set wakes all
// waiters, and each looks at its own event again. Statically initialised and never
// destroyed, so that a Set during the module's unload still finds them.
SRWLOCK changeLock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;

}  // namespace

Event::Event() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  native_ = event == nullptr ? kNoNativeEvent : reinterpret_cast<NativeEvent>(event);
}

Event::~Event() {
  if (native_ != kNoNativeEvent) {
    CloseHandle(Handle(native_));
  }
}

void Event::Set() {
  // Stored under the lock, so that a waiter that has just seen the event unset is
  // already asleep on the condition variable when it is woken.
  AcquireSRWLockExclusive(&changeLock);
  const bool wasSet = set_.exchange(true);
  ReleaseSRWLockExclusive(&changeLock);
  if (wasSet) {
    // The Set that stored it wakes every waiter: a second SetEvent (Stop asks twice,
    // for a thread a nested Connect may have started) would be one more round trip.
    return;
  }
  WakeAllConditionVariable(&changed);
  if (native_ != kNoNativeEvent) {
    SetEvent(Handle(native_));
  }
}

void Event::Reset() {
  set_.store(false);
  if (native_ != kNoNativeEvent) {
    ResetEvent(Handle(native_));
  }
}

bool Event::WaitFor(int ms) const {
  if (IsSet()) {
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout(ms));
  AcquireSRWLockExclusive(&changeLock);
  while (!IsSet()) {
    // Woken by any Event's Set, or early: the loop looks again until the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    SleepConditionVariableSRW(&changed, &changeLock, static_cast<DWORD>(left.count()), 0);
  }
  ReleaseSRWLockExclusive(&changeLock);
  return IsSet();
}

int WaitForEither(const Event& first, const Event& second, int ms) {
  if (!first.IsSet() && !second.IsSet()) {
    const Event* const events[2] = {&first, &second};
    HANDLE handles[2];
    DWORD count = 0;
    for (const Event* event : events) {
      if (event->native() != kNoNativeEvent) {
        handles[count++] = Handle(event->native());
      }
    }
    if (count > 0) {
      WaitForMultipleObjects(count, handles, FALSE, Timeout(ms));
    } else {
      Sleep(Timeout(ms));
    }
  }
  if (first.IsSet()) {
    return 0;
  }
  return second.IsSet() ? 1 : -1;
}

}  // namespace pinwatch
