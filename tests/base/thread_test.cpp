// Thread: the procedure runs on a thread of its own; Join waits for the thread;
// Release waits for the procedure only up to its bound and lets one that overruns
// it go on by itself.
#include "base/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace pinwatch {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Only a hang breaks these: every wait here is meant to take milliseconds.
constexpr int kHangBoundMs = 5000;
constexpr auto kHangBound = milliseconds(kHangBoundMs);

// A procedure that notes where it runs and then waits at a gate the test opens.
class GatedProcedure {
 public:
  static void Run(void* self) { static_cast<GatedProcedure*>(self)->Body(); }

  bool WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangBound, [this] { return entered_; });
  }
  bool WaitUntilFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangBound, [this] { return finished_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Opens the gate from another thread after `delay`, while the test sits in a wait.
  std::thread OpenLater(milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      Open();
    });
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  std::thread::id ranOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranOn_;
  }

 private:
  void Body() {
    std::unique_lock<std::mutex> lock(mutex_);
    ranOn_ = std::this_thread::get_id();
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    finished_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  bool finished_ = false;
  std::thread::id ranOn_;
};

TEST(Thread, RunsTheProcedureOnAThreadOfItsOwnAndJoinWaitsForIt) {
  GatedProcedure procedure;
  Thread thread;
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start(&GatedProcedure::Run, &procedure));
  EXPECT_TRUE(thread.IsRunning());
  ASSERT_TRUE(procedure.WaitUntilEntered());
  EXPECT_NE(procedure.ranOn(), std::this_thread::get_id());

  std::thread opener = procedure.OpenLater(milliseconds(50));
  thread.Join();
  EXPECT_TRUE(procedure.finished()) << "Join returned before the procedure did";
  EXPECT_FALSE(thread.IsRunning());
  opener.join();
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
  EXPECT_FALSE(thread.IsRunning());
  opener.join();
}

// A thread that was let go may still be leaving its procedure when the test ends,
// so that procedure lives as long as the process.
GatedProcedure& LongLivedProcedure() {
  static std::deque<GatedProcedure> procedures;
  return procedures.emplace_back();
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
  EXPECT_FALSE(thread.IsRunning());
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
