// StopSignal over a manual-reset event object (Windows): set by SetEvent, cleared by
// ResetEvent, seen by WaitForMultipleObjects where a socket or a name lookup is
// waited for too. A wait on the signal alone (the pause between passes, every 20 ms
// for as long as the plugin is connected) sleeps on a condition variable instead:
// that wait stays in the process, where a wait on an event object is a round trip
// to the system's object manager (under Wine a request to wineserver and a wake-up
// from it), which cost the idle thread a third more CPU time than a plain Sleep.
#include <windows.h>

#include <new>

#include "base/mutex.h"
#include "device/native_event_win.h"
#include "device/stop_signal.h"

namespace pinwatch {
namespace {

// One lock and condition variable for every StopSignal of the process: Request
// wakes all waiters, and each looks at its own signal again. Built in place at
// their first use and never destroyed, so that a Request during the module's
// unload, past the static destructors, still finds them; neither holds anything of
// the system's.
struct Change {
  Mutex lock;
  ConditionVariable changed;
};

Change& SharedChange() {
  alignas(Change) static unsigned char storage[sizeof(Change)];
  static Change* const change = new (storage) Change;
  return *change;
}

}  // namespace

StopSignal::StopSignal() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  native_ = event == nullptr ? kNoNativeEvent : reinterpret_cast<NativeEvent>(event);
}

StopSignal::~StopSignal() {
  if (native_ != kNoNativeEvent) {
    CloseHandle(EventHandle(native_));
  }
}

void StopSignal::Request() {
  // Stored under the lock, so that a waiter that has just seen the signal unset is
  // already asleep on the condition variable when it is woken.
  Change& change = SharedChange();
  bool wasSet = false;
  {
    const ScopedLock<Mutex> lock(change.lock);
    wasSet = requested_.exchange(true);
  }
  if (wasSet) {
    // The Request that stored it has woken every waiter already (Stop asks twice, for
    // a thread a nested Connect may have started).
    return;
  }
  change.changed.NotifyAll();
  SetNativeIfWaited();
}

void StopSignal::SetNativeEvent(NativeEvent event) { SetEvent(EventHandle(event)); }

void StopSignal::ClearNativeEvent(NativeEvent event) { ResetEvent(EventHandle(event)); }

bool StopSignal::WaitUntil(Deadline deadline) const {
  if (IsRequested()) {
    return true;
  }
  // Woken by any signal's Request, or early: the wait looks again until the
  // deadline.
  Change& change = SharedChange();
  const ScopedLock<Mutex> lock(change.lock);
  return change.changed.WaitUntil(change.lock, deadline, [this] { return IsRequested(); });
}

}  // namespace pinwatch
