// HeapUsage: the test program's live heap bytes and their high-water mark, kept by
// the program's own operator new and delete, so that a test can bound what a piece
// of code holds at its peak.
#pragma once

#include <cstddef>

namespace pinwatch::test {

// Bytes allocated with operator new and not yet deleted, on all threads.
std::size_t LiveHeapBytes();
// Starts a new high-water mark at the bytes live now.
void ResetHeapPeak();
// The most bytes live at once since the last ResetHeapPeak.
std::size_t HeapPeak();

}  // namespace pinwatch::test
