// Module pin on Windows: the loader's own pin, which holds also when it is asked for
// inside DLL_PROCESS_DETACH (the FreeLibrary that is under way then leaves the
// module mapped). The DLLs the module imports are pinned with it: that FreeLibrary
// has already released the module's hold on them, and a thread returning into the
// module still calls them (closesocket, say).
#include <windows.h>

#include "base/module_pin.h"

namespace pinwatch {
namespace {

bool PinModule(const wchar_t* name, DWORD flags) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(flags | GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module) != 0;
}

// Pins every DLL named in the import directory of `module`.
bool PinImportsOf(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) {
    return true;
  }
  bool pinned = true;
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    HMODULE imported = nullptr;
    pinned =
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<const char*>(base + entry->Name), &imported) != 0 &&
        pinned;
  }
  return pinned;
}

}  // namespace

bool PinModuleForProcessLifetime() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&PinModuleForProcessLifetime), &self)) {
    return false;
  }
  const bool imports = PinImportsOf(self);
  return PinModule(reinterpret_cast<LPCWSTR>(&PinModuleForProcessLifetime),
                   GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) &&
         imports;
}

}  // namespace pinwatch
