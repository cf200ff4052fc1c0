// LoadedLibrary over LoadLibraryExW/GetProcAddress.
#include <windows.h>

#include <cstring>
#include <vector>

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

// The UTF-8 `path` as a wide one; empty when it is no well-formed UTF-8.
std::wstring Wide(const std::string& path) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      wide.data(), length);
  return wide;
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
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    error = SystemErrorText(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  // LoadLibrary looks a relative name up along the search path, the program's own
  // folder first, and may pick another DLL of that name; the user means this file,
  // so it is loaded by its full path.
  std::wstring full = FullPath(wide);
  if (full.empty()) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  if (full.size() >= MAX_PATH && full.compare(0, 4, L"\\\\?\\") != 0) {
    // The loader takes a longer path only in its long form.
    full = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  }
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
