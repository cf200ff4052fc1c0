// The registration of the module's unwind tables, for a pinned image. libgcc's start
// code registers the tables (the .eh_frame section) when the DLL is loaded and its
// exit code deregisters them at unload; after that, an exception thrown in the image
// finds no handler and ends the process. A pinned unload leaves code running in the
// image (a thread returning from a host callback, an export another host thread is
// in), so it registers the tables once more, under an object of its own: the one
// deregistration then still leaves them registered, for good.
#include <windows.h>

#include <cstring>

#include "plugin/runtime_win.h"

// libgcc's own entry, which no installed header declares.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void __register_frame_info(const void* begin, void* object);

namespace {

// libgcc's record of a registered table (its `struct object`, 7 words on 32-bit
// x86), kept for as long as the process lives.
alignas(8) unsigned char unwindObject[64] = {};
volatile LONG registeredAgain = 0;

// The start of this module's .eh_frame section, or null. Section names in an image
// are cut at 8 characters.
const void* UnwindTables() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&UnwindTables), &self)) {
    return nullptr;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (std::memcmp(section->Name, ".eh_fram", IMAGE_SIZEOF_SHORT_NAME) == 0) {
      return base + section->VirtualAddress;
    }
  }
  return nullptr;
}

}  // namespace

namespace pinwatch {

void RegisterUnwindTablesAgain() {
  if (InterlockedExchange(&registeredAgain, 1) != 0) {
    return;
  }
  if (const void* tables = UnwindTables()) {
    __register_frame_info(tables, unwindObject);
  }
}

}  // namespace pinwatch
