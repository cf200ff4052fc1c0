// The system seam on Windows.
#include <windows.h>

#include <vector>

#include "base/module_paths.h"
#include "base/system.h"
#include "base/system_paths_win.h"

namespace pinwatch {

const char kPathSeparator = '\\';

namespace {

// The longest path the wide functions know (with the long-path prefix).
constexpr DWORD kLongestWidePath = 32768;

// The module's full wide name, of any length; empty when the system cannot give it.
std::wstring WideModuleFileName(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(module, buffer.data(), capacity);
    if (length == 0) {
      return std::wstring();
    }
    // A query that fills the buffer may have cut the name: ask again with more room.
    if (length < capacity - 1) {
      return std::wstring(buffer.data(), length);
    }
    if (capacity >= kLongestWidePath) {
      return std::wstring();
    }
    buffer.resize(capacity * 2 > kLongestWidePath ? kLongestWidePath : capacity * 2);
  }
}

}  // namespace

ModulePathReading ReadModulePath() {
  // The module whose image holds this function: its allocation base is the handle.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(&ReadModulePath), &info, sizeof info) == 0) {
    return ModulePathReading{};
  }
  const auto module = static_cast<HMODULE>(info.AllocationBase);
  // The files beside the module are found by the wide name, which comes whole.
  const std::wstring wide = WideModuleFileName(module);
  ModulePathReading reading;
  reading.filePath = Utf8FromWide(wide);
  reading.whole = !reading.filePath.empty();
  if (reading.whole) {
    // The names towards the host stay 8-bit: the name as the 8-bit query gives it
    // (the same conversion), only no longer cut at 260 characters.
    reading.path = EightBitFromWide(wide);
    return reading;
  }
  char buffer[kModulePathLimit + 1] = {};
  const DWORD returned = GetModuleFileNameA(module, buffer, kModulePathLimit + 1);
  reading.path = ModulePathFromQuery(buffer, returned, kModulePathLimit + 1).path;
  return reading;
}

std::string modulePath() { return ReadModulePath().path; }

void PauseMilliseconds(int ms) { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

std::string PathForDisplay(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  return wide.empty() ? path : EightBitForDisplay(wide);
}

namespace {

// The primary monitor is the one whose rectangle starts at the origin of the
// desktop's coordinates; its size is what SM_CXSCREEN and SM_CYSCREEN report.
BOOL CALLBACK KeepPrimaryMonitor(HMONITOR /*monitor*/, HDC /*dc*/, LPRECT rect, LPARAM found) {
  if (rect->left == 0 && rect->top == 0) {
    // The LPARAM is the RECT* handed to EnumDisplayMonitors: a pointer, not a number.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    *reinterpret_cast<RECT*>(found) = *rect;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

ScreenSize PrimaryScreenSize() {
  // One call for both sides: each call that reads the monitors first checks the
  // system's display settings for changes, under Wine three round trips to
  // wineserver, which two GetSystemMetrics calls would make twice.
  RECT primary{};
  EnumDisplayMonitors(nullptr, nullptr, &KeepPrimaryMonitor, reinterpret_cast<LPARAM>(&primary));
  int width = primary.right - primary.left;
  int height = primary.bottom - primary.top;
  if (width <= 0 || height <= 0) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }
  if (width <= 0 || height <= 0) {
    return ScreenSize{1920, 1080};  // no desktop (a service session): as natively
  }
  return ScreenSize{width, height};
}

int ShowInformationBox(void* parentWindow, const char* text, const char* caption) {
  return MessageBoxA(static_cast<HWND>(parentWindow), text, caption, MB_OK | MB_ICONINFORMATION);
}

}  // namespace pinwatch
