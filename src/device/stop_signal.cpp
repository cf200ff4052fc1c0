// StopSignal on both platforms: the request, the wait on the signal alone, and the
// native event, set only while a wait watches it and cleared only after it was set.
#include <new>

#include "base/mutex.h"
#include "device/stop_signal.h"

namespace pinwatch {
namespace {

// One lock and condition variable for every StopSignal of the process: Request
// wakes all waiters, and each looks at its own signal again. Built in place at
// their first use and never destroyed, so that a Request during the module's
// unload, past the static destructors, still finds them; neither holds anything of
// the system's. Lock order: a leaf, held only to store a request or to sleep.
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
