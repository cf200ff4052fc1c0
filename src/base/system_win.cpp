// The system seam on Windows.
#include <windows.h>

#include "base/system.h"

namespace pinwatch {

const char kPathSeparator = '\\';

std::string modulePath() {
  // The module whose image holds this function: its allocation base is the handle.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(&modulePath), &info, sizeof info) == 0) {
    return std::string();
  }
  char buffer[MAX_PATH + 1] = {};
  const DWORD length =
      GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), buffer, MAX_PATH);
  return std::string(buffer, length);
}

ScreenSize PrimaryScreenSize() {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) {
    return ScreenSize{1920, 1080};  // no desktop (a service session): as natively
  }
  return ScreenSize{width, height};
}

int ShowInformationBox(void* parentWindow, const char* text, const char* caption) {
  return MessageBoxA(static_cast<HWND>(parentWindow), text, caption, MB_OK | MB_ICONINFORMATION);
}

}  // namespace pinwatch
