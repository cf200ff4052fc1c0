// A NativeEvent as the HANDLE of its event object. For *_win.cpp files only.
#pragma once

#include <windows.h>

#include "device/stop_signal.h"

namespace pinwatch {

// The portable header keeps the HANDLE as an integer; the system's handle values are
// opaque numbers, not addresses derived from an object, so nothing is lost casting back.
inline HANDLE EventHandle(NativeEvent event) {
  return reinterpret_cast<HANDLE>(event);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace pinwatch
