// Passes on a clock: PassClock's choice of the next slot, and the polling thread
// keeping that grid while its passes take time of their own.
#include "device/pass_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"

namespace pinwatch {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kPassMs = 20;

struct Step {
  std::int64_t nowUs;    // when the pass before ends, from the thread's start
  std::int64_t slot;     // the slot of the next pass
  std::int64_t startUs;  // when that slot starts
};

struct GridCase {
  const char* name;
  std::vector<Step> steps;
};

// Rows print as their names in test listings.
void PrintTo(const GridCase& row, std::ostream* out) { *out << row.name; }

class PassClockTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(PassClockTest, NextPassTakesTheNextSlotOnTheGrid) {
  const PassClock::TimePoint origin{std::chrono::seconds(1000)};
  PassClock clock(origin, kPassMs);
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("pass ending at " + std::to_string(step.nowUs) + " us");
    const PassClock::TimePoint start = clock.Advance(origin + microseconds(step.nowUs));
    EXPECT_EQ(start, origin + microseconds(step.startUs));
    // Slots are kPassMs apart from the origin, slot 0 starting there.
    EXPECT_EQ((start - origin) / milliseconds(kPassMs), step.slot);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grid, PassClockTest,
    ::testing::Values(
        // Short passes: every slot gets one, 20 ms apart, whatever each pass took.
        GridCase{"ShortPassesKeepTheGrid",
                 {{300, 1, 20000}, {20900, 2, 40000}, {45000, 3, 60000}, {60001, 4, 80000}}},
        // A pass that ends at or after the next slot's start begins that slot at once.
        GridCase{"EndingOnTheNextSlotStartsAtOnce", {{20000, 1, 20000}, {20100, 2, 40000}}},
        GridCase{"LateWithinTheNextSlotStartsAtOnce", {{31000, 1, 20000}, {31500, 2, 40000}}},
        // A long pass: the slots it covered are skipped, and the passes after it do
        // not bunch up to make them good.
        GridCase{"SlotsThatWentByAreSkipped",
                 {{75000, 3, 60000}, {76000, 4, 80000}, {80500, 5, 100000}}},
        // A wait that woke a little early still leaves the next pass its own slot.
        GridCase{"EarlyWakeDoesNotRepeatASlot", {{200, 1, 20000}, {19800, 2, 40000}}}),
    [](const ::testing::TestParamInfo<GridCase>& row) { return std::string(row.param.name); });

// A tick callback that spends most of a pass, and the times the passes began.
class SlowTicks {
 public:
  static void OnTick(void* self) { static_cast<SlowTicks*>(self)->Tick(); }

  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size();
  }
  static constexpr milliseconds kSpent{40};

 private:
  void Tick() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(kSpent);
  }
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST(DevicePassCadence, TimeSpentInPassesDoesNotAddUp) {
  // Each pass spends 40 ms of its 50 ms slot in the tick callback. On the grid ten
  // passes take 500 ms; a pause of a full pass after each makes it 900 ms at least.
  // The bound just below that leaves room for several slots lost to a busy machine.
  constexpr int kSlotMs = 50;
  constexpr std::size_t kIntervals = 10;
  SlowTicks ticks;
  Device device;
  DeviceTiming timing;
  timing.passMs = kSlotMs;
  device.SetTiming(timing);
  device.SetTickCallback(&SlowTicks::OnTick, &ticks);
  device.Configure("127.0.0.1", 9, 0);  // no polls: passes and ticks only
  ASSERT_EQ(device.Start(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ticks.count() <= kIntervals && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  device.Stop();

  const auto times = ticks.times();
  ASSERT_GT(times.size(), kIntervals);
  EXPECT_LT(times[kIntervals] - times[0], milliseconds(kIntervals * 85))
      << "ten passes took "
      << std::chrono::duration_cast<milliseconds>(times[kIntervals] - times[0]).count() << " ms";
}

}  // namespace
}  // namespace pinwatch
