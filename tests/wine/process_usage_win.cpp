// Handles and private memory of this process, counted without the counters Wine
// leaves at 0.
#include "process_usage_win.h"

#include <windows.h>

#include <vector>

namespace pinwatch::test {
namespace {

// SystemHandleInformation (16): one entry per open handle of the system.
struct HandleEntry {
  ULONG processId;
  UCHAR objectType;
  UCHAR flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  // Stands for `count` entries that follow one another in the buffer, past the declared end of the
  // struct.
  HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

}  // namespace

long OpenHandleCount() {
  const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) {
    return -1;
  }
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ULONG length = 0;
    const LONG status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
    if (status == kInfoLengthMismatch) {
      // The table covers the whole system and can grow between two calls, so the size is doubled
      // until a call succeeds (1 MiB, 2 MiB, 4 MiB) rather than computed once.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) {
      return -1;
    }
    break;
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const DWORD self = GetCurrentProcessId();
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    // Entries of other processes are in the same table; only our own count.
    if (table->entries[i].processId == self) {
      ++count;
    }
  }
  return count;
}

std::size_t CommittedPrivateBytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  // Walks the address space region by region from address 0, free regions included; the query
  // fails past the last address a process can use, which ends the loop.
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    // MEM_PRIVATE leaves out mapped files and loaded images, and MEM_COMMIT leaves out address
    // space that is merely reserved.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += region.RegionSize;
    }
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // A region that reaches the very top of the address space would bring `next` round to 0, and
    // the walk would start over without end.
    if (next <= address) {
      break;
    }
    address = next;
  }
  return total;
}

}  // namespace pinwatch::test
