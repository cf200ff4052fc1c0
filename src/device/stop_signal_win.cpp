// StopSignal over a manual-reset event object (Windows): set by SetEvent, cleared by
// ResetEvent, seen by WaitForMultipleObjects where a socket or a name lookup is
// waited for too. A wait on the signal alone (the pause between passes, every 20 ms
// for as long as the plugin is connected) sleeps on a condition variable instead:
// that wait stays in the process, where a wait on an event object is a round trip
// to the system's object manager (under Wine a request to wineserver and a wake-up
// from it), which cost the idle thread a third more CPU time than a plain Sleep.
#include <windows.h>

#include "device/native_event_win.h"
#include "device/stop_signal.h"

namespace pinwatch {
namespace {

// One lock and condition variable for every StopSignal of the process: Request
// wakes all waiters, and each looks at its own signal again. Statically initialised
// and never destroyed, so that a Request during the module's unload still finds them.
SRWLOCK changeLock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;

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
  AcquireSRWLockExclusive(&changeLock);
  const bool wasSet = requested_.exchange(true);
  ReleaseSRWLockExclusive(&changeLock);
  if (wasSet) {
    // The Request that stored it has woken every waiter already (Stop asks twice, for
    // a thread a nested Connect may have started).
    return;
  }
  WakeAllConditionVariable(&changed);
  SetNativeIfWaited();
}

void StopSignal::SetNativeEvent(NativeEvent event) { SetEvent(EventHandle(event)); }

void StopSignal::ClearNativeEvent(NativeEvent event) { ResetEvent(EventHandle(event)); }

bool StopSignal::WaitUntil(Deadline deadline) const {
  if (IsRequested()) {
    return true;
  }
  AcquireSRWLockExclusive(&changeLock);
  while (!IsRequested()) {
    // Woken by any signal's Request, or early: the loop looks again until the
    // deadline.
    const int timeoutMs = TimeoutMsUntil(deadline);
    if (timeoutMs == 0) {
      break;
    }
    SleepConditionVariableSRW(&changed, &changeLock, static_cast<DWORD>(timeoutMs), 0);
  }
  ReleaseSRWLockExclusive(&changeLock);
  return IsRequested();
}

}  // namespace pinwatch
