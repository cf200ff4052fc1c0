// Lookup workers on Windows threads. Each worker holds a reference to this module
// and drops it in FreeLibraryAndExitThread, the one call that can unload the code it
// was called from without returning into it.
#include <windows.h>

#include "device/name_lookup.h"

namespace pinwatch {
namespace {

DWORD WINAPI WorkerMain(LPVOID lookup) {
  RunNameLookup(static_cast<NameLookup*>(lookup));
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&WorkerMain), &self);
  FreeLibraryAndExitThread(self, 0);
}

}  // namespace

int StartLookupWorker(NameLookup* lookup) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WorkerMain), &self)) {
    return static_cast<int>(GetLastError());
  }
  const HANDLE thread = CreateThread(nullptr, 0, &WorkerMain, lookup, 0, nullptr);
  if (thread == nullptr) {
    const int error = static_cast<int>(GetLastError());
    FreeLibrary(self);
    return error;
  }
  CloseHandle(thread);
  return 0;
}

}  // namespace pinwatch
