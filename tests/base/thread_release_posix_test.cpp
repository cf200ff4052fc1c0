// Thread over pthreads: a thread that Release gave up on frees its own record once
// its procedure returns, so that every unload that outlives its bound does not
// leave one behind. (On Windows the record stays with such a thread for good: it
// sets its end word there after the module may have gone.)
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/heap_hook.h"

namespace pinwatch {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Only a record never freed comes near this.
constexpr auto kHangBound = std::chrono::seconds(5);

std::atomic<bool> gateOpen{false};
std::atomic<bool> entered{false};
std::atomic<bool> leaving{false};

void WaitAtTheGate(void*) {
  entered.store(true);
  while (!gateOpen.load()) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  leaving.store(true);
}

TEST(ThreadReleasePosix, AThreadGivenUpFreesItsOwnRecordWhenItsProcedureReturns) {
  Thread thread;
  ASSERT_TRUE(thread.Start(&WaitAtTheGate, nullptr));
  const auto start = Clock::now();
  while (!entered.load() && Clock::now() - start < kHangBound) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(entered.load());
  ASSERT_FALSE(thread.Release(0)) << "the procedure waits at its gate";

  // The record is the thread's now: still live until its procedure returns.
  const std::size_t withRecord = test::LiveHeapBytes();
  gateOpen.store(true);
  const auto opened = Clock::now();
  while (test::LiveHeapBytes() >= withRecord && Clock::now() - opened < kHangBound) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(leaving.load());
  EXPECT_LT(test::LiveHeapBytes(), withRecord) << "the given-up thread kept its record";
}

}  // namespace
}  // namespace pinwatch
