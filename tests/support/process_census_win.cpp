// The process census from a Toolhelp snapshot.
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include "support/process_census.h"

namespace pinwatch::test {

int ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
  }
  CloseHandle(snapshot);
  return count;
}

// No thread of the test's own starts others under Windows.
int BaselineThreadCount() { return ThreadCount(); }

bool IsMapped(const ModuleMark& module) { return IsMapped(module.address); }

bool IsMapped(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_COMMIT;
}

}  // namespace pinwatch::test
