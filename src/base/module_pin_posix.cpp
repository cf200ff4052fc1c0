// Module pin on Linux: the loaded segments of the module, and of the libraries it
// needs (DT_NEEDED), are sealed (mseal), so that the munmap with which dlclose ends
// fails and leaves them in place. The libraries come along because the dlclose under
// way releases the module's hold on them too, and a thread returning into the module
// still calls them (the C++ runtime, say, for a host that has none of its own).
//
// The loader's own means do not serve here: dlclose decides which objects it unmaps
// before it runs their destructors, and glibc ignores a dlopen(RTLD_NODELETE) made
// from inside them; made earlier, it would keep the destructors from running at
// dlclose at all, and so the polling from ending. A seal leaves the unload as it is
// and only keeps the pages. It needs Linux 6.10 or later; elsewhere this fails.
#include <dlfcn.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/module_pin.h"

#ifndef SYS_mseal
#define SYS_mseal 462  // the same on every architecture
#endif

namespace pinwatch {
namespace {

struct SealRequest {
  const link_map* module = nullptr;
  bool found = false;
  bool sealed = true;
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

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Whether the module's dynamic section names `path`'s file as DT_NEEDED. The loader
// has, on most machines, made the string table's address absolute in place.
bool IsNeededBy(const link_map& module, const char* path) {
  const char* strings = nullptr;
  for (const ElfW(Dyn)* entry = module.l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_STRTAB) {
      // Where the loader keeps it relative, it is relative to the load address.
      const ElfW(Addr) address = entry->d_un.d_ptr;
      // An address the loader wrote as a number: no pointer to derive it from.
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      strings = reinterpret_cast<const char*>(address < module.l_addr ? address + module.l_addr
                                                                      : address);
    }
  }
  if (strings == nullptr || path == nullptr || path[0] == '\0') {
    return false;
  }
  for (const ElfW(Dyn)* entry = module.l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_NEEDED &&
        std::strcmp(strings + entry->d_un.d_val, BaseName(path)) == 0) {
      return true;
    }
  }
  return false;
}

int SealModuleAndItsLibraries(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* request = static_cast<SealRequest*>(data);
  if (info->dlpi_addr == request->module->l_addr) {
    request->found = true;
    request->sealed = SealSegments(*info) && request->sealed;
  } else if (IsNeededBy(*request->module, info->dlpi_name)) {
    // The libraries count as best effort: the module itself is what must stay.
    SealSegments(*info);
  }
  return 0;
}

}  // namespace

bool PinModuleForProcessLifetime() {
  Dl_info info{};
  void* extra = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&PinModuleForProcessLifetime), &info, &extra,
              RTLD_DL_LINKMAP) == 0 ||
      extra == nullptr) {
    return false;
  }
  SealRequest request;
  request.module = static_cast<const link_map*>(extra);
  dl_iterate_phdr(&SealModuleAndItsLibraries, &request);
  return request.found && request.sealed;
}

}  // namespace pinwatch
