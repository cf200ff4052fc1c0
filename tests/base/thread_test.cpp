// Thread: the procedure runs on a thread of its own; Join waits for the thread;
// Release waits for the procedure only up to its bound and lets one that overruns
// it go on by itself.
#include "base/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "gated_procedure.h"

namespace pinwatch {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::GatedProcedure;
using test::kHangBound;
using test::kHangBoundMs;
using test::LongLivedProcedure;

TEST(Thread, RunsTheProcedureOnAThreadOfItsOwnAndJoinWaitsForIt) {
  GatedProcedure procedure;
  Thread thread;
  EXPECT_FALSE(thread.IsJoinable());
  ASSERT_TRUE(thread.Start(&GatedProcedure::Run, &procedure));
  EXPECT_TRUE(thread.IsJoinable());
  ASSERT_TRUE(procedure.WaitUntilEntered());
  EXPECT_NE(procedure.ranOn(), std::this_thread::get_id());

  std::thread opener = procedure.OpenLater(milliseconds(50));
  thread.Join();
  EXPECT_TRUE(procedure.finished()) << "Join returned before the procedure did";
  EXPECT_FALSE(thread.IsJoinable());
  opener.join();
}

// The destructor and the device's Stop join whatever IsJoinable reports: a thread
// whose procedure has returned on its own must still be joined, or it leaks.
TEST(Thread, StaysJoinableAfterItsProcedureReturnedUntilJoined) {
  GatedProcedure procedure;
  Thread thread;
  ASSERT_TRUE(thread.Start(&GatedProcedure::Run, &procedure));
  procedure.Open();
  ASSERT_TRUE(procedure.WaitUntilFinished());
  EXPECT_TRUE(thread.IsJoinable()) << "a thread that ended by itself was taken as ended with";
  thread.Join();
  EXPECT_FALSE(thread.IsJoinable());
}

TEST(Thread, ReleaseWaitsForTheProcedureToReturn) {
  GatedProcedure procedure;
  Thread thread;
  ASSERT_TRUE(thread.Start(&GatedProcedure::Run, &procedure));
  ASSERT_TRUE(procedure.WaitUntilEntered());

  std::thread opener = procedure.OpenLater(milliseconds(50));
  const auto start = Clock::now();
  EXPECT_TRUE(thread.Release(kHangBoundMs));
  EXPECT_LT(Clock::now() - start, kHangBound);
  EXPECT_TRUE(procedure.finished()) << "Release returned before the procedure did";
  EXPECT_FALSE(thread.IsJoinable());
  opener.join();
}

struct BoundCase {
  const char* name;
  int boundMs;
};

// Rows print as their names in test listings.
void PrintTo(const BoundCase& row, std::ostream* out) { *out << row.name; }

class ThreadReleaseBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ThreadReleaseBoundTest, GivesUpAtItsBoundAndLeavesTheProcedureRunning) {
  GatedProcedure* const procedure = &LongLivedProcedure();
  Thread thread;
  ASSERT_TRUE(thread.Start(&GatedProcedure::Run, procedure));
  ASSERT_TRUE(procedure->WaitUntilEntered());

  const auto start = Clock::now();
  EXPECT_FALSE(thread.Release(GetParam().boundMs));
  EXPECT_LT(Clock::now() - start, kHangBound);
  EXPECT_FALSE(thread.IsJoinable());
  EXPECT_FALSE(procedure->finished());

  procedure->Open();
  EXPECT_TRUE(procedure->WaitUntilFinished()) << "the thread did not run on";
}

INSTANTIATE_TEST_SUITE_P(Bounds, ThreadReleaseBoundTest,
                         ::testing::Values(BoundCase{"NoWait", 0}, BoundCase{"ShortBound", 50}),
                         [](const ::testing::TestParamInfo<BoundCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(Thread, DestroyingAStartedThreadJoinsIt) {
  GatedProcedure procedure;
  std::thread opener;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start(&GatedProcedure::Run, &procedure));
    ASSERT_TRUE(procedure.WaitUntilEntered());
    opener = procedure.OpenLater(milliseconds(50));
  }
  EXPECT_TRUE(procedure.finished()) << "the destructor returned before the procedure did";
  opener.join();
}

}  // namespace
}  // namespace pinwatch
