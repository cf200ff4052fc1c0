// Module pin on Linux: the module's loaded segments are sealed (mseal), so that the
// munmap with which dlclose ends fails and leaves them in place.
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

#include "base/module_pin.h"

#ifndef SYS_mseal
#define SYS_mseal 462  // the same on every architecture
#endif

namespace pinwatch {
namespace {

struct SealRequest {
  ElfW(Addr) base = 0;
  bool found = false;
  bool sealed = true;
};

int SealSegmentsOf(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* request = static_cast<SealRequest*>(data);
  if (info->dlpi_addr != request->base) {
    return 0;
  }
  request->found = true;
  const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) {
      continue;
    }
    const ElfW(Addr) start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
    const ElfW(Addr) end =
        (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
    if (syscall(SYS_mseal, start, end - start, 0UL) != 0) {
      request->sealed = false;
    }
  }
  return 1;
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
  request.base = static_cast<link_map*>(extra)->l_addr;
  dl_iterate_phdr(&SealSegmentsOf, &request);
  return request.found && request.sealed;
}

}  // namespace pinwatch
