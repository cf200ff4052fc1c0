// What this process holds, as a leak would show it under Wine, where
// GetProcessHandleCount and the private byte counters read 0: its handles counted in
// the system's handle table, and its committed private memory summed over the
// address space.
#pragma once

#include <cstddef>

namespace pinwatch::test {

// Handles this process has open; -1 when the system does not say.
long OpenHandleCount();
// Bytes of committed private memory in this process.
std::size_t CommittedPrivateBytes();

}  // namespace pinwatch::test
