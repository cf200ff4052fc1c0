// The test process seen from inside: how many threads it runs and, natively, how
// many descriptors it holds open and whether a file is mapped into it. Tests compare
// the counts before and after what they exercise; one implementation per platform
// (process_census_posix.cpp reads /proc/self, process_census_win.cpp takes a
// Toolhelp snapshot).
#pragma once

#include <chrono>
#include <string>

namespace pinwatch::test {

// Threads of this process now; -1 when the system cannot say.
int ThreadCount();
// Waits until the process has `expected` threads, or `bound` passes; the count it
// saw last. A thread that was just joined can still be listed for a moment (its
// joiner is woken before the system has taken it off the list), so a count after a
// join is waited for, not read once.
int WaitForThreadCount(int expected, std::chrono::milliseconds bound);

// The count to compare with once a test is done: natively a thread is started and
// joined first, and waited for until the system no longer lists it, so that a
// sanitizer's helper thread, which starts with the process's first new thread, is
// counted already.
int BaselineThreadCount();

// Where a loaded module lies (its file, and its handle, an address in its image), to
// ask later whether it is still mapped.
struct ModuleMark {
  std::string path;
  const void* address = nullptr;
};
bool IsMapped(const ModuleMark& module);

#ifdef _WIN32
// Whether the memory at `address` (a loaded module's handle) is still mapped.
bool IsMapped(const void* address);
#else
// Open file descriptors of this process now.
int OpenDescriptors();
// Whether a mapping of this process names `path` (a loaded module's file).
bool IsMapped(const std::string& path);
#endif

}  // namespace pinwatch::test
