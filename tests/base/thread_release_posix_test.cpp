// Thread over pthreads: a thread that Release gave up on frees its own record once
// its procedure returns, so that every unload that outlives its bound does not
// leave one behind, and Release touches that record no more once it has let the
// thread go. (On Windows the record stays with such a thread for good: it sets its
// end word there after the module may have gone.)
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gated_procedure.h"
#include "support/heap_hook.h"
#include "support/process_census.h"

namespace pinwatch {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(ThreadReleasePosix, AThreadGivenUpFreesItsOwnRecordWhenItsProcedureReturns) {
  test::GatedProcedure& procedure = test::LongLivedProcedure();
  Thread thread;
  ASSERT_TRUE(thread.Start(&test::GatedProcedure::Run, &procedure));
  ASSERT_TRUE(procedure.WaitUntilEntered());
  ASSERT_FALSE(thread.Release(0)) << "the procedure waits at its gate";

  // The record is the thread's now: still live until its procedure returns.
  const std::size_t withRecord = test::LiveHeapBytes();
  procedure.Open();
  ASSERT_TRUE(procedure.WaitUntilFinished());
  const auto opened = Clock::now();
  while (test::LiveHeapBytes() >= withRecord && Clock::now() - opened < test::kHangBound) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_LT(test::LiveHeapBytes(), withRecord) << "the given-up thread kept its record";
}

// A procedure held by words with no ordering at all: what its thread does after it
// returns is ordered with nothing Release did, as for a polling thread on its way
// back from a host callback that waits for something of its own. ThreadSanitizer
// then reports whatever of the thread's record Release touched after letting it go.
struct UnorderedHold {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};

  static void Run(void* self) {
    auto* hold = static_cast<UnorderedHold*>(self);
    hold->entered.store(true, std::memory_order_relaxed);
    const auto start = Clock::now();
    while (!hold->open.load(std::memory_order_relaxed) && Clock::now() - start < test::kHangBound) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
};

TEST(ThreadReleasePosix, ReleaseTouchesNothingOfTheThreadOnceItHasLetItGo) {
  static UnorderedHold hold;  // the thread may still be leaving it when the test ends
  const int threadsBefore = test::BaselineThreadCount();
  Thread thread;
  ASSERT_TRUE(thread.Start(&UnorderedHold::Run, &hold));
  const auto started = Clock::now();
  while (!hold.entered.load(std::memory_order_relaxed) &&
         Clock::now() - started < test::kHangBound) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(hold.entered.load(std::memory_order_relaxed));
  ASSERT_FALSE(thread.Release(0)) << "the procedure is held";
  EXPECT_FALSE(thread.IsJoinable());

  // The thread frees its record now, unordered with the Release above.
  hold.open.store(true, std::memory_order_relaxed);
  EXPECT_EQ(test::WaitForThreadCount(threadsBefore, test::kHangBound), threadsBefore)
      << "the thread let go did not end";
}

}  // namespace
}  // namespace pinwatch
