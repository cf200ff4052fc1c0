// The host callback registry when the host replaces its callbacks: each setter
// replaces its own entry only, and a host that swaps cookie and log function while
// the plugin logs never gets its log function with another host's cookie. Its gate:
// which threads' calls reach the host after a thread or the unload let go of it.
#include "base/host_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

namespace pinwatch {
namespace {

// A host as the registry sees it: its cookie is the object itself, and each of its
// callbacks counts the calls, and those that came with a cookie not its own.
template <int kId>
struct CountingHost {
  static void PINWATCH_CALL Log(void* cookie, const char* /*text*/) { Record(cookie); }
  static int PINWATCH_CALL Set(void* cookie, const char* /*name*/, const char* /*value*/) {
    Record(cookie);
    return 10 + kId;
  }
  static int PINWATCH_CALL Clear(void* cookie, const char* /*name*/) {
    Record(cookie);
    return 20 + kId;
  }
  static void Record(void* cookie) {
    ++calls;
    if (cookie != &instance) {
      ++foreignCookies;
    }
  }
  static void Reset() {
    calls = 0;
    foreignCookies = 0;
  }

  static CountingHost instance;
  static inline std::atomic<int> calls{0};
  static inline std::atomic<int> foreignCookies{0};
};
template <int kId>
CountingHost<kId> CountingHost<kId>::instance;

using HostA = CountingHost<1>;
using HostB = CountingHost<2>;

class HostCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostA::Reset();
    HostB::Reset();
  }
  HostCallbacks registry;
};

TEST_F(HostCallbacksTest, EachSetterReplacesOnlyItsOwnEntry) {
  registry.SetCallbacks(&HostA::instance, &HostA::Log, nullptr, nullptr);
  registry.SetSetVariableCallback(&HostA::Set);
  registry.SetClearVariableCallback(&HostA::Clear);

  // A new cookie and log function keep the variable callbacks, which then get the
  // new cookie.
  registry.SetCallbacks(&HostB::instance, &HostB::Log, nullptr, nullptr);
  EXPECT_EQ(registry.SetVariable("pinwatchState", "1"), 11);
  EXPECT_EQ(registry.ClearVariable("pinwatchState"), 21);
  EXPECT_EQ(HostA::foreignCookies.load(), 2);

  registry.SetClearVariableCallback(nullptr);
  EXPECT_EQ(registry.ClearVariable("pinwatchState"), -1);
  EXPECT_EQ(registry.SetVariable("pinwatchState", "1"), 11) << "clearing one entry cleared another";
  registry.SetSetVariableCallback(&HostB::Set);
  EXPECT_EQ(registry.SetVariable("pinwatchState", "1"), 12);
  registry.LogText("line");
  EXPECT_EQ(HostB::calls.load(), 2) << "a variable setter replaced the log function";
  EXPECT_EQ(HostB::foreignCookies.load(), 0);
  EXPECT_EQ(registry.cookie(), &HostB::instance);
}

TEST_F(HostCallbacksTest, LogFunctionAndCookieChangeTogether) {
  // The host swaps between two (cookie, log) pairs while the polling thread logs;
  // each pair stays until at least one more line has gone out.
  constexpr int kReplacements = 3000;
  registry.SetCallbacks(&HostA::instance, &HostA::Log, nullptr, nullptr);
  std::atomic<bool> replacing{true};
  std::atomic<int> linesLogged{0};
  std::thread poller([&] {
    while (replacing) {
      registry.LogText("Value: 210\n");
      // On a busy machine both threads may share one processor: a poller that
      // never gave way would make each swap wait out a whole time slice.
      if (++linesLogged % 256 == 0) {
        std::this_thread::yield();
      }
    }
  });
  auto awaitOneMoreLine = [&] {
    const int seen = linesLogged;
    while (linesLogged == seen) {
      std::this_thread::yield();
    }
  };
  for (int i = 0; i < kReplacements; ++i) {
    registry.SetCallbacks(&HostB::instance, &HostB::Log, nullptr, nullptr);
    awaitOneMoreLine();
    registry.SetCallbacks(&HostA::instance, &HostA::Log, nullptr, nullptr);
    awaitOneMoreLine();
  }
  replacing = false;
  poller.join();

  EXPECT_EQ(HostA::foreignCookies.load(), 0) << "of " << HostA::calls.load() << " lines";
  EXPECT_EQ(HostB::foreignCookies.load(), 0) << "of " << HostB::calls.load() << " lines";
  EXPECT_EQ(HostA::calls.load() + HostB::calls.load(), linesLogged.load())
      << "a line was lost or duplicated";
  EXPECT_GT(HostB::calls.load(), 0) << "the swapped-in pair never logged";
}

// --- The host gate ------------------------------------------------------------------

// One change of the gate, made on the test's thread or on another one.
struct GateStep {
  void (HostCallbacks::*change)();
  bool elsewhere = false;
};

// The changes the module makes: the polling thread lets go from inside a callback
// and readmits itself as its last step, the unload shuts every thread out, a plugin
// built again admits them all.
const GateStep kShutOutHere{&HostCallbacks::ShutOutThisThread};
const GateStep kReadmitHere{&HostCallbacks::ReadmitThisThread};
const GateStep kReadmitElsewhere{&HostCallbacks::ReadmitThisThread, true};
const GateStep kShutOutEvery{&HostCallbacks::ShutOutEveryThread};
const GateStep kAdmitEvery{&HostCallbacks::AdmitEveryThread};

struct GateCase {
  const char* name;
  std::vector<GateStep> steps;
  bool reachesHere;       // calls of the test's thread reach the host
  bool reachesElsewhere;  // calls of another thread do
};

void PrintTo(const GateCase& row, std::ostream* out) { *out << row.name; }

class HostGateTest : public HostCallbacksTest, public ::testing::WithParamInterface<GateCase> {};

// Each of the three calls that reach the host, made on the calling thread: how many
// of them did.
int CallsThatReachTheHost(const HostCallbacks& registry) {
  const int before = HostA::calls.load();
  registry.LogText("line\n");
  const int set = registry.SetVariable("pinwatchState", "1");
  const int clear = registry.ClearVariable("pinwatchState");
  const int reached = HostA::calls.load() - before;
  // A refused variable call answers as a missing callback does.
  EXPECT_EQ(set, reached == 0 ? -1 : 11);
  EXPECT_EQ(clear, reached == 0 ? -1 : 21);
  return reached;
}

TEST_P(HostGateTest, OnlyAdmittedThreadsReachTheHost) {
  const GateCase& c = GetParam();
  registry.SetCallbacks(&HostA::instance, &HostA::Log, nullptr, nullptr);
  registry.SetSetVariableCallback(&HostA::Set);
  registry.SetClearVariableCallback(&HostA::Clear);
  for (const GateStep& step : c.steps) {
    if (step.elsewhere) {
      std::thread([&] { (registry.*step.change)(); }).join();
    } else {
      (registry.*step.change)();
    }
  }
  EXPECT_EQ(CallsThatReachTheHost(registry), c.reachesHere ? 3 : 0) << "this thread";
  int elsewhere = -1;
  // Started while the test's thread lives: never the identifier shut out above.
  std::thread([&] { elsewhere = CallsThatReachTheHost(registry); }).join();
  EXPECT_EQ(elsewhere, c.reachesElsewhere ? 3 : 0) << "another thread";
  EXPECT_EQ(HostA::foreignCookies.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, HostGateTest,
    ::testing::Values(GateCase{"OpenAtFirst", {}, true, true},
                      GateCase{"ThreadShutOut", {kShutOutHere}, false, true},
                      GateCase{"ThreadReadmitted", {kShutOutHere, kReadmitHere}, true, true},
                      GateCase{"AnotherThreadsReadmissionIsNotThis",
                               {kShutOutHere, kReadmitElsewhere},
                               false,
                               true},
                      GateCase{"UnloadShutsEveryThreadOut", {kShutOutEvery}, false, false},
                      GateCase{"ReadmissionLeavesTheUnloadsClosing",
                               {kShutOutHere, kShutOutEvery, kReadmitHere},
                               false,
                               false},
                      GateCase{"ThreadShutOutAfterTheUnloadChangesNothing",
                               {kShutOutEvery, kShutOutHere, kReadmitHere},
                               false,
                               false},
                      GateCase{"PluginBuiltAgainAdmitsEveryThread",
                               {kShutOutHere, kShutOutEvery, kAdmitEvery},
                               true,
                               true}),
    [](const ::testing::TestParamInfo<GateCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch
