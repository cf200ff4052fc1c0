// An allocation hook for the test program: replaces the global operator new so that
// a test can make allocations on its own thread fail with std::bad_alloc, the way
// they fail when memory runs out. The module loaded into the program allocates
// through the same operator new, so its allocations fail too. Other threads (the
// module's polling thread) are never touched.
#pragma once

#include <cstddef>

namespace pinwatch::testing {

// From now on the allocation numbered `index` (0 for the next one) on the calling
// thread fails; the ones before and after it succeed.
void FailOneAllocationOnThisThread(std::size_t index);
// From now on every allocation on the calling thread fails.
void FailEveryAllocationOnThisThread();
// Ends the failing on the calling thread. True when at least one allocation failed
// since the last arming.
bool StopFailingAllocations();

// While one lives, allocations on its thread neither fail nor count: for the test's
// own host callbacks, which stand for a host with memory of its own.
class AllocationsSucceedHere {
 public:
  AllocationsSucceedHere();
  ~AllocationsSucceedHere();
  AllocationsSucceedHere(const AllocationsSucceedHere&) = delete;
  AllocationsSucceedHere& operator=(const AllocationsSucceedHere&) = delete;

 private:
  bool wasPaused_;
};

}  // namespace pinwatch::testing
