// BenchHost: the host side of the benchmarks. Its callbacks, handed to the plugin
// through SetCallbacks and the variable setters, time-stamp what the benchmarks
// wait for: each published state, the link going down, and the few log lines that
// tell where the polling thread is. Nothing is printed or kept beyond that, so
// that the host costs the plugin as little as a real one would.
//
// Threads: the callbacks run on whichever thread the plugin calls them from; the
// rest belongs to the benchmark thread. Reset only while the plugin is
// disconnected.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pinwatch/plugin_api.h"

namespace pinwatch::bench {

class BenchHost {
 public:
  using Clock = std::chrono::steady_clock;

  // The log lines that mark the polling thread's progress through a poll.
  enum class Mark { kConnectTo, kConnected, kConnectionFailed, kResolveFailed, kCount };
  // Published states beyond this many are counted but not time-stamped.
  static constexpr int kMaxStates = 64;

  static void PINWATCH_CALL Log(void* cookie, const char* text);
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value);
  static int PINWATCH_CALL Clear(void* cookie, const char* name);

  void Reset();

  // Each waits until the event has happened since Reset; false after `timeout`.
  bool WaitForStates(int count, std::chrono::milliseconds timeout);
  bool WaitForMark(Mark mark, std::chrono::milliseconds timeout);
  bool WaitForLinkDown(std::chrono::milliseconds timeout);

  int states() const;
  // When the `index`-th state (from 0) was published; index < min(states(), kMaxStates).
  Clock::time_point stateTime(int index) const;
  // The value of the last published state; -1 when none was a number 0..255.
  int lastState() const;
  // Whether `mark` was logged before `when`.
  bool MarkedBefore(Mark mark, Clock::time_point when) const;
  // When the link variable last went to "0"; meaningful after WaitForLinkDown.
  Clock::time_point linkDownTime() const;

 private:
  template <typename Done>
  bool WaitUntil(std::chrono::milliseconds timeout, Done done);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  int states_ = 0;
  int lastState_ = -1;
  std::array<Clock::time_point, kMaxStates> stateTimes_{};
  std::array<int, static_cast<int>(Mark::kCount)> marks_{};
  std::array<Clock::time_point, static_cast<int>(Mark::kCount)> firstMarks_{};
  bool linkDown_ = false;
  Clock::time_point linkDownTime_{};
  // Threads in WaitForMark. A mark wakes the benchmark thread only when it waits for
  // one: under Wine each wake-up is a round trip to wineserver on the polling
  // thread's way to the first state, a cost of this harness, not of the plugin.
  int markWaiters_ = 0;
};

}  // namespace pinwatch::bench
