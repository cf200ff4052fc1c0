// The test programs' one heap hook: it replaces the global operator new and delete
// (every plain and non-throwing form, over malloc and free) of the program that
// links it (the CMake object library pinwatch_test_heap_hook), so that a test can
// count the allocations of a thread, make a thread's allocations fail the way they
// fail when memory runs out, and bound what a piece of code holds at its peak. A
// module loaded into the program allocates through the same operator new.
//
// Counting and failing act on the calling thread only, so that other threads (a
// polling thread, the test's own) allocate as usual; the byte counts cover all.
#pragma once

#include <cstddef>

namespace pinwatch::test {

// From now on, allocations on the calling thread are counted.
void CountAllocationsOnThisThread();
// Allocations counted so far, on all opted-in threads together.
std::size_t CountedAllocations();

// While `fail` holds, every operator new on the calling thread throws
// std::bad_alloc (or returns null, in its non-throwing forms).
void FailAllocationsOnThisThread(bool fail);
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

// Bytes allocated with operator new and not yet deleted, on all threads.
std::size_t LiveHeapBytes();
// Starts a new high-water mark at the bytes live now.
void ResetHeapPeak();
// The most bytes live at once since the last ResetHeapPeak.
std::size_t HeapPeak();

}  // namespace pinwatch::test
