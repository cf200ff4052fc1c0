// Event over a manual-reset event object (Windows): set by SetEvent, cleared by
// ResetEvent, seen by WaitForSingleObject / WaitForMultipleObjects.
#include <windows.h>

#include "device/stop_signal.h"

namespace pinwatch {
namespace {

HANDLE Handle(NativeEvent event) { return reinterpret_cast<HANDLE>(event); }

// A negative wait becomes 0, a mere check: cast directly, -1 would turn into 0xFFFFFFFF, which is
// INFINITE, and the wait would never time out.
DWORD Timeout(int ms) { return ms < 0 ? 0 : static_cast<DWORD>(ms); }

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
  // The flag goes first: a waiter that the event wakes decides by IsSet(), not by the wait's
  // result.
  set_.store(true);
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
  if (!IsSet()) {
    if (native_ != kNoNativeEvent) {
      WaitForSingleObject(Handle(native_), Timeout(ms));
    } else {
      // With no event to wake it, this sleeps the whole time; a Set meanwhile shows only
      // afterwards.
      Sleep(Timeout(ms));
    }
  }
  return IsSet();
}

int WaitForEither(const Event& first, const Event& second, int ms) {
  if (!first.IsSet() && !second.IsSet()) {
    const Event* const events[2] = {&first, &second};
    HANDLE handles[2];
    DWORD count = 0;
    for (const Event* event : events) {
      if (event->native() != kNoNativeEvent) {
        // Packs the existing handles at the front, as a null one would fail the whole wait. If
        // only second has an event, count is 1 and handles[0] is second's.
        handles[count++] = Handle(event->native());
      }
    }
    if (count > 0) {
      WaitForMultipleObjects(count, handles, FALSE, Timeout(ms));
    } else {
      Sleep(Timeout(ms));
    }
  }
  // When both are set, first wins.
  if (first.IsSet()) {
    return 0;
  }
  return second.IsSet() ? 1 : -1;
}

}  // namespace pinwatch
