// Counts operator new calls, but only on threads that have asked for it, so that a
// test can watch the polling thread while its own threads allocate freely; and lets
// a thread's allocations fail, to show what runs out of memory.
#pragma once

#include <cstddef>

namespace pinwatch::test {

// From now on, allocations on the calling thread are counted.
void CountAllocationsOnThisThread();
// Allocations counted so far, on all opted-in threads together.
std::size_t CountedAllocations();
// While `fail` holds, every operator new on the calling thread throws (or returns
// null, in its non-throwing forms).
void FailAllocationsOnThisThread(bool fail);

}  // namespace pinwatch::test
