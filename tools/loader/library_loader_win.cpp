// LoadedLibrary over LoadLibraryExW/GetProcAddress.
#include <windows.h>

#include <cstring>
#include <vector>

#include "base/system_paths_win.h"
#include "loader/library_loader.h"

namespace pinwatch::loader {

namespace {

std::string SystemErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::string reason(message, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
    text += ": " + reason;
  }
  LocalFree(message);
  return text;
}

// The full path of `path`, of any length; empty (the reason in GetLastError) when
// the system cannot make one.
std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> full(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return std::wstring();
    }
    if (length < full.size()) {
      return std::wstring(full.data(), length);
    }
    full.resize(length + 1);
  }
}

}  // namespace

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path, std::string& error) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) {
    error = SystemErrorText(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  // LoadLibrary looks a relative name up along the search path, the program's own
  // folder first, and may pick another DLL of that name; the user means this file,
  // so it is loaded by its full path.
  const std::wstring full = FullPath(wide);
  if (full.empty()) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  // A long path the loader takes only in its long form, as the plugin's file calls do.
  HMODULE module =
      LoadLibraryExW(LongPathForm(full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(module));
}

LoadedLibrary::~LoadedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* LoadedLibrary::Symbol(const char* name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  // Through memcpy: casting FARPROC to an object pointer draws -Wcast-function-type.
  void* result = nullptr;
  static_assert(sizeof result == sizeof address);
  std::memcpy(&result, &address, sizeof result);
  return result;
}

}  // namespace pinwatch::loader
