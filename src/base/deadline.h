// Deadline: the moment a wait gives up, a point on the steady clock. Deadlines go
// down unchanged through the waits of every layer (the condition variable beside
// Mutex, the thread seam, the stop signal, the socket seam, the name lookups) to the
// platform files; only there, at the system call that waits, is one turned into the
// system's timeout (TimeoutMsUntil, the module's one conversion of a deadline into
// milliseconds), and a wait that the system ends early looks at its deadline again.
// A bound in milliseconds becomes a deadline once, where the wait it bounds begins
// (DeadlineAfter).
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

namespace pinwatch {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// `ms` from now; a bound of 0 or less is a deadline that has passed already.
inline Deadline DeadlineAfter(int ms) {
  return SteadyClock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

// The timeout of a system call that waits until `deadline`: whole milliseconds from
// now, rounded up so that the call never ends before the deadline; 0 once it has
// passed. For the platform files' system calls only.
inline int TimeoutMsUntil(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<decltype(left.count())>(left.count(), 0, INT_MAX));
}

}  // namespace pinwatch
