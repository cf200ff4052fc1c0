// The import table entry of a DLL's malloc, replaced by one that fails once on the
// armed thread.
#include "module_malloc_failure_win.h"

#include <atomic>
#include <cstring>

namespace pinwatch::test {
namespace {

using MallocFn = void*(__cdecl*)(std::size_t);

// These belong to the process, not to an object, because the replacement is a plain function that
// gets nothing but a size. Two hooked objects alive at once would therefore share one real malloc
// and one arming.
std::atomic<MallocFn> realMalloc{nullptr};
std::atomic<DWORD> armedThread{0};
std::atomic<bool> failEvery{false};
std::atomic<bool> failedOnce{false};

void* __cdecl FailingMalloc(std::size_t size) {
  DWORD armed = GetCurrentThreadId();
  // In one-shot mode the exchange compares and disarms in a single step, so the thread's next
  // malloc is a real one. With FailEveryOnThisThread the id stays set until Stop.
  if (failEvery.load() ? armedThread.load() == armed
                       : armedThread.compare_exchange_strong(armed, 0)) {
    failedOnce.store(true);
    return nullptr;
  }
  return realMalloc.load()(size);
}

// The address of the import table slot through which `module` calls `function` of
// `library`; null when it imports no such function.
void** ImportSlot(HMODULE module, const char* library, const char* function) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       directory.VirtualAddress != 0 && entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) {
      continue;
    }
    // The two tables run in parallel: the first keeps the names, the second holds the addresses
    // the loader filled in. A match in the first gives the slot at the same index in the second.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal holds a number where the others hold the offset of a name, so it must
      // not be followed.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        continue;
      }
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

void Store(void** slot, void* value) {
  // The import table may be read-only once the DLL is loaded, so the page is opened for the write
  // and then given its former protection again.
  DWORD protection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ModuleMallocFailure::ModuleMallocFailure(HMODULE module) {
  void** slot = ImportSlot(module, "msvcrt.dll", "malloc");
  if (slot == nullptr) {
    return;
  }
  entry_ = slot;
  original_ = *slot;
  // Set before the slot is switched: another thread of the module may call FailingMalloc at once,
  // and it needs somewhere to pass the call on.
  realMalloc.store(reinterpret_cast<MallocFn>(original_));
  Store(entry_, reinterpret_cast<void*>(&FailingMalloc));
}

ModuleMallocFailure::~ModuleMallocFailure() {
  if (entry_ != nullptr) {
    Stop();
    Store(entry_, original_);
  }
}

void ModuleMallocFailure::FailNextOnThisThread() {
  failedOnce.store(false);
  failEvery.store(false);
  armedThread.store(GetCurrentThreadId());
}

void ModuleMallocFailure::FailEveryOnThisThread() {
  failedOnce.store(false);
  failEvery.store(true);
  armedThread.store(GetCurrentThreadId());
}

void ModuleMallocFailure::Stop() {
  // failedOnce stays as it is, so failed() can still be asked after the stop.
  armedThread.store(0);
  failEvery.store(false);
}

bool ModuleMallocFailure::failed() const { return failedOnce.load(); }

}  // namespace pinwatch::test
