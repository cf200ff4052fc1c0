// StopSignal over a manual-reset event object (Windows): set by SetEvent, cleared by
// ResetEvent, seen by WaitForMultipleObjects where a socket or a name lookup is
// waited for too. A wait on the signal alone (the pause between passes) sleeps on
// the condition variable (stop_signal.cpp), not on the event object: that wait stays
// in the process, where a wait on an event object is a round trip to the system's
// object manager (under Wine a request to wineserver and a wake-up from it), which
// cost the idle thread a third more CPU time than a plain Sleep.
#include <windows.h>

#include "device/native_event_win.h"
#include "device/stop_signal.h"

namespace pinwatch {

StopSignal::StopSignal() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  native_ = event == nullptr ? kNoNativeEvent : reinterpret_cast<NativeEvent>(event);
}

StopSignal::~StopSignal() {
  if (native_ != kNoNativeEvent) {
    CloseHandle(EventHandle(native_));
  }
}

void StopSignal::SetNativeEvent(NativeEvent event) { SetEvent(EventHandle(event)); }

void StopSignal::ClearNativeEvent(NativeEvent event) { ResetEvent(EventHandle(event)); }

}  // namespace pinwatch
