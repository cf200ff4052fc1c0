// Thread over pthreads: a thread that Release gave up on frees its own record once
// its procedure returns, so that every unload that outlives its bound does not
// leave one behind. (On Windows the record stays with such a thread for good: it
// sets its end word there after the module may have gone.)
#include "base/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gated_procedure.h"
#include "support/heap_hook.h"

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

}  // namespace
}  // namespace pinwatch
