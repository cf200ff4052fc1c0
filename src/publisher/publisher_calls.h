// The seam for the clock the publisher times the module's silence by: a
// process-wide table, initialised to the steady clock, that a test swaps the entry
// of for a scope, as the device's socket calls (socket_calls.h), so that a test
// moves the time on instead of waiting 20 s.
//
// Thread use: swap only while no polling thread runs; the thread's start orders the
// change before its reads.
#pragma once

#include <chrono>

namespace pinwatch {

struct PublisherCalls {
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// The table every StatePublisher reads the time through: one for the process.
inline PublisherCalls& ActivePublisherCalls() {
  static PublisherCalls calls;
  return calls;
}

}  // namespace pinwatch
