// Module pin on Linux: the loaded segments of this module, and nothing else, are
// sealed (mseal), so that the munmap with which dlclose ends fails and leaves them in
// place. The libraries the module needs may be the host's too and are never sealed:
// from load on the module holds an ordinary reference to each, never given back, so
// that the dlclose that pins the module cannot unmap the C++ runtime a thread
// returning into it still calls (in a host that has none of its own). For the C
// library and the loader, which every process keeps, that changes nothing.
//
// The loader's own means do not serve for the module itself: dlclose decides which
// objects it unmaps before it runs their destructors, and glibc ignores a
// dlopen(RTLD_NODELETE) made from inside them; made earlier, it would keep the
// destructors from running at dlclose at all, and so the polling from ending. A seal
// leaves the unload as it is and only keeps the pages. It needs Linux 6.10 or later;
// elsewhere this fails, and the unload then waits for the thread instead
// (Plugin::EndForUnload).
#include <dlfcn.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "base/module_pin.h"

#ifndef SYS_mseal
#define SYS_mseal 462  // the same on every architecture
#endif

namespace pinwatch {
namespace {

struct SealRequest {
  ElfW(Addr) moduleBase = 0;
  bool found = false;
  bool sealed = false;
};

bool SealSegments(const dl_phdr_info& info) {
  const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  bool sealed = true;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) {
      continue;
    }
    const ElfW(Addr) start = (info.dlpi_addr + segment.p_vaddr) & ~(page - 1);
    const ElfW(Addr) end =
        (info.dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
    sealed = syscall(SYS_mseal, start, end - start, 0UL) == 0 && sealed;
  }
  return sealed;
}

int SealThisModule(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* request = static_cast<SealRequest*>(data);
  if (info->dlpi_addr != request->moduleBase) {
    return 0;
  }
  request->found = true;
  request->sealed = SealSegments(*info);
  return 1;  // the one object wanted: no need to look further
}

// The module's dynamic section's string table. The loader has, on most machines,
// made its address absolute in place; where it keeps it relative, it is relative to
// the load address.
const char* DynamicStrings(const link_map& module) {
  for (const ElfW(Dyn)* entry = module.l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_STRTAB) {
      const ElfW(Addr) address = entry->d_un.d_ptr;
      // An address the loader wrote as a number: no pointer to derive it from.
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      return reinterpret_cast<const char*>(address < module.l_addr ? address + module.l_addr
                                                                   : address);
    }
  }
  return nullptr;
}

const link_map* ThisModule() {
  Dl_info info{};
  void* extra = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ThisModule), &info, &extra, RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  return static_cast<const link_map*>(extra);
}

// Takes one reference to every library the module names as needed (DT_NEEDED), each
// already loaded with it, and keeps it for good.
void HoldNeededLibraries() {
  const link_map* module = ThisModule();
  const char* strings = module != nullptr ? DynamicStrings(*module) : nullptr;
  if (strings == nullptr) {
    return;
  }
  for (const ElfW(Dyn)* entry = module->l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_NEEDED) {
      // Found by its name among the loaded objects: nothing new is loaded.
      static_cast<void>(dlopen(strings + entry->d_un.d_val, RTLD_NOW | RTLD_NOLOAD));
    }
  }
}

// At load, before any thread of the module can run.
struct NeededLibrariesHold {
  NeededLibrariesHold() { HoldNeededLibraries(); }
} const neededLibrariesHold;

}  // namespace

bool PinModuleForProcessLifetime() {
  const link_map* module = ThisModule();
  if (module == nullptr) {
    return false;
  }
  SealRequest request;
  request.moduleBase = module->l_addr;
  dl_iterate_phdr(&SealThisModule, &request);
  return request.found && request.sealed;
}

}  // namespace pinwatch
