// ConditionVariable: a waiter sleeps with its Mutex released and wakes on NotifyAll
// or at its deadline, never before it; WaitUntil looks at its condition after every
// wake-up, so a wake-up that changed nothing sends it back to sleep; and the Mutex is
// the waiter's again, re-entrant as before, once a wait returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/deadline.h"
#include "base/mutex.h"
#include "gated_procedure.h"

namespace pinwatch {
namespace {

using test::kHangBound;
using test::kHangBoundMs;

// A deadline no passing test comes near: a wait that reaches it has missed its wake-up.
Deadline FarDeadline() { return DeadlineAfter(4 * kHangBoundMs); }

// What the waiters and the notifier share, all of it guarded by `mutex`.
struct Shared {
  Mutex mutex;
  ConditionVariable changed;
  bool done = false;
  int looks = 0;  // how often a waiter has looked at `done`

  // The condition a waiter waits for, counting each look.
  bool LookAtDone() {
    ++looks;
    return done;
  }
  int Looks() {
    const ScopedLock<Mutex> lock(mutex);
    return looks;
  }
  // Waits, outside the variable under test, until the waiters have looked `count`
  // times in all: each of them is asleep then, as it looks and goes to sleep under
  // the mutex that this takes.
  bool WaitForLooks(int count) {
    const Deadline giveUp = DeadlineAfter(kHangBoundMs);
    while (Looks() < count) {
      if (SteadyClock::now() >= giveUp) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void Finish() {
    const ScopedLock<Mutex> lock(mutex);
    done = true;
    changed.NotifyAll();
  }
};

TEST(ConditionVariable, NotifyAllWakesEveryWaiterLongBeforeItsDeadline) {
  constexpr int kWaiters = 3;
  Shared shared;
  std::atomic<int> woken{0};
  const auto start = SteadyClock::now();
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&shared, &woken] {
      const ScopedLock<Mutex> lock(shared.mutex);
      if (shared.changed.WaitUntil(shared.mutex, FarDeadline(),
                                   [&shared] { return shared.LookAtDone(); })) {
        ++woken;
      }
    });
  }
  EXPECT_TRUE(shared.WaitForLooks(kWaiters)) << "the waiters never looked at their condition";
  shared.Finish();
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(woken.load(), kWaiters) << "a waiter returned without its condition";
  EXPECT_LT(SteadyClock::now() - start, kHangBound) << "a waiter slept on to its deadline";
}

TEST(ConditionVariable, WaitOnceReleasesTheMutexWhileAsleepAndWakesOnNotify) {
  Shared shared;
  bool slept = false;
  const auto start = SteadyClock::now();
  std::thread waiter([&shared, &slept] {
    const ScopedLock<Mutex> lock(shared.mutex);
    ++shared.looks;
    slept = shared.changed.WaitOnce(shared.mutex, FarDeadline());
  });
  // Taking the mutex here shows that the waiter let it go while it sleeps.
  EXPECT_TRUE(shared.WaitForLooks(1));
  {
    const ScopedLock<Mutex> lock(shared.mutex);
    shared.changed.NotifyAll();
  }
  waiter.join();
  EXPECT_TRUE(slept) << "a wait with its deadline ahead did not sleep";
  EXPECT_LT(SteadyClock::now() - start, kHangBound) << "the notify did not wake the waiter";
}

TEST(ConditionVariable, WithoutANotifyReturnsFalseOnceItsDeadlineHasPassed) {
  Shared shared;
  const auto start = SteadyClock::now();
  const Deadline deadline = DeadlineAfter(50);
  bool held = true;
  {
    const ScopedLock<Mutex> lock(shared.mutex);
    held =
        shared.changed.WaitUntil(shared.mutex, deadline, [&shared] { return shared.LookAtDone(); });
  }
  EXPECT_FALSE(held);
  EXPECT_TRUE(SteadyClock::now() >= deadline) << "the wait gave up before its deadline";
  EXPECT_LT(SteadyClock::now() - start, kHangBound);
}

// Wake-ups that leave the condition false, as a spurious one does: WaitUntil sleeps
// again after each and returns only once the condition holds.
TEST(ConditionVariable, WaitUntilSleepsAgainAfterAWakeUpThatChangedNothing) {
  constexpr int kEmptyWakeUps = 3;
  Shared shared;
  bool held = false;
  std::thread waiter([&shared, &held] {
    const ScopedLock<Mutex> lock(shared.mutex);
    held = shared.changed.WaitUntil(shared.mutex, FarDeadline(),
                                    [&shared] { return shared.LookAtDone(); });
  });
  bool lookedAgain = true;
  for (int wakeUp = 1; wakeUp <= kEmptyWakeUps && lookedAgain; ++wakeUp) {
    lookedAgain = shared.WaitForLooks(wakeUp);
    const ScopedLock<Mutex> lock(shared.mutex);
    shared.changed.NotifyAll();
  }
  // Looked after the last empty wake-up, and asleep again unless it returned.
  lookedAgain = lookedAgain && shared.WaitForLooks(kEmptyWakeUps + 1);
  bool returnedEarly = false;
  {
    const ScopedLock<Mutex> lock(shared.mutex);
    returnedEarly = held || shared.looks < kEmptyWakeUps + 1;
  }
  shared.Finish();
  waiter.join();
  EXPECT_TRUE(lookedAgain) << "the waiter did not look again after a wake-up";
  EXPECT_FALSE(returnedEarly) << "the waiter returned before its condition held";
  EXPECT_TRUE(held);
  // One look more for the wake-up that made the condition true (and any spurious one).
  EXPECT_GE(shared.Looks(), kEmptyWakeUps + 2);
}

struct PassedDeadlineCase {
  const char* name;
  bool holds;
};

// Rows print as their names in test listings.
void PrintTo(const PassedDeadlineCase& row, std::ostream* out) { *out << row.name; }

class ConditionVariablePassedDeadlineTest : public ::testing::TestWithParam<PassedDeadlineCase> {};

// A deadline that has passed: no sleep, and what the condition says.
TEST_P(ConditionVariablePassedDeadlineTest, ReturnsWhatTheConditionSaysWithoutSleeping) {
  Shared shared;
  shared.done = GetParam().holds;
  const Deadline passed = SteadyClock::now() - std::chrono::milliseconds(1);
  const ScopedLock<Mutex> lock(shared.mutex);
  EXPECT_FALSE(shared.changed.WaitOnce(shared.mutex, passed));
  EXPECT_EQ(
      shared.changed.WaitUntil(shared.mutex, passed, [&shared] { return shared.LookAtDone(); }),
      GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(Conditions, ConditionVariablePassedDeadlineTest,
                         ::testing::Values(PassedDeadlineCase{"Holds", true},
                                           PassedDeadlineCase{"DoesNotHold", false}),
                         [](const ::testing::TestParamInfo<PassedDeadlineCase>& row) {
                           return std::string(row.param.name);
                         });

// After a wait the waiter holds the mutex as before: it may take it again, no other
// thread may, and its own unlocks free it for the others.
TEST(ConditionVariable, TheWaiterHoldsTheMutexAgainAfterAWait) {
  Shared shared;
  const auto othersMayTake = [&shared] {
    bool taken = false;
    std::thread other([&shared, &taken] {
      taken = shared.mutex.TryLock();
      if (taken) {
        shared.mutex.Unlock();
      }
    });
    other.join();
    return taken;
  };
  shared.mutex.Lock();
  // A deadline that passed before the wait began (a busy machine) sleeps not at all:
  // asked again until it has slept.
  bool slept = false;
  for (int tries = 0; tries < 100 && !slept; ++tries) {
    slept = shared.changed.WaitOnce(shared.mutex, DeadlineAfter(10));
  }
  EXPECT_TRUE(slept);
  EXPECT_FALSE(othersMayTake()) << "the mutex was not held again after the wait";
  ASSERT_TRUE(shared.mutex.TryLock()) << "the waiter could not take its mutex again";
  shared.mutex.Unlock();
  EXPECT_FALSE(othersMayTake()) << "one unlock freed a mutex taken twice";
  shared.mutex.Unlock();
  EXPECT_TRUE(othersMayTake()) << "the mutex stayed held after its last unlock";
}

}  // namespace
}  // namespace pinwatch
