// The system seam on Windows.
#include <windows.h>

#include <algorithm>

#include "base/module_paths.h"
#include "base/system.h"

namespace pinwatch {

const char kPathSeparator = '\\';

namespace {

// Whether the 8-bit `path` of `module` converts back into the module's full (wide)
// name. A character that the code page has no sign for arrives in the 8-bit name as
// '?', or as a look-alike that names another file.
bool ConvertsBackToFullName(HMODULE module, const std::string& path) {
  wchar_t full[kModulePathLimit + 1];
  const DWORD fullLength = GetModuleFileNameW(module, full, kModulePathLimit + 1);
  if (fullLength == 0) {
    return true;  // nothing to compare with
  }
  if (fullLength > kModulePathLimit) {
    return false;
  }
  wchar_t back[kModulePathLimit + 1];
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int backLength = MultiByteToWideChar(
      codePage, 0, path.data(), static_cast<int>(path.size()), back, kModulePathLimit + 1);
  return backLength == static_cast<int>(fullLength) && std::equal(back, back + backLength, full);
}

}  // namespace

ModulePathReading ReadModulePath() {
  // The module whose image holds this function: its allocation base is the handle.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(&ReadModulePath), &info, sizeof info) == 0) {
    return ModulePathReading{};
  }
  const auto module = static_cast<HMODULE>(info.AllocationBase);
  char buffer[kModulePathLimit + 1] = {};
  const DWORD returned = GetModuleFileNameA(module, buffer, kModulePathLimit + 1);
  ModulePathReading reading = ModulePathFromQuery(buffer, returned, kModulePathLimit + 1);
  if (reading.whole && !ConvertsBackToFullName(module, reading.path)) {
    reading.whole = false;
  }
  return reading;
}

std::string modulePath() { return ReadModulePath().path; }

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
