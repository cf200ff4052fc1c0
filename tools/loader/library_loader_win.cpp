// LoadedLibrary over LoadLibraryA/GetProcAddress.
#include <windows.h>

#include <cstring>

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

}  // namespace

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path, std::string& error) {
  // LoadLibraryA looks a relative name up along the search path, the program's own
  // folder first, and may pick another DLL of that name; the user means this file,
  // so it is loaded by its full path.
  char full[MAX_PATH + 1] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length > MAX_PATH) {
    error = SystemErrorText(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  HMODULE module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
