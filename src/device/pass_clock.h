// PassClock: when the polling thread's passes start. The passes sit on a grid of
// slots `passMs` apart from the thread's start, so the time a pass takes does not
// add up from pass to pass: 500 passes of 20 ms are 10 s. Each pass takes the next
// slot; one that begins late, but still within its slot, is that slot's pass and
// starts at once. A slot that went by entirely without a pass is skipped, never made
// up by passes in a row.
//
// Thread use: one thread (the polling thread). Pure arithmetic over the times given.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace pinwatch {

class PassClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The first pass owns slot 0, which starts at `origin`. `passMs` is at least 1.
  PassClock(TimePoint origin, int passMs) : origin_(origin), pass_(passMs) {}

  // Moves on to the slot of the next pass, given the time `now`, and returns when
  // that slot starts: later than `now` to wait for, or not later to start at once.
  TimePoint Advance(TimePoint now) {
    const std::int64_t current = now < origin_ ? 0 : (now - origin_) / pass_;
    slot_ = std::max<std::int64_t>(slot_ + 1, current);
    return origin_ + slot_ * pass_;
  }

 private:
  TimePoint origin_;
  std::chrono::milliseconds pass_;
  std::int64_t slot_ = 0;
};

}  // namespace pinwatch
