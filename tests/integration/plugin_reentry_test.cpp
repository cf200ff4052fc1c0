// A host that calls back into the module from inside its own callbacks, through the
// exports of Pinwatch.so against pe08-sim: Connect and Disconnect from the polling
// thread (in a set-variable, clear-variable or log callback), a second session after
// one that ended there, the host's Disconnect
// while the polling thread calls Disconnect, Connect and Disconnect nested in a log
// callback on the host's thread, and unloading the module while a callback runs or
// from inside one. None may hang, crash, leave a second polling thread, or call the
// host after the call that let it go has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/acting_host.h"
#include "support/loaded_plugin.h"
#include "support/module_setup.h"
#include "support/process_census.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Every call here takes milliseconds; only a hang reaches this.
constexpr auto kHangBound = seconds(10);
// How long the process runs on after the host let go, watching for a late callback.
constexpr auto kQuietWatch = seconds(1);

// LeakSanitizer's switch, present only in its builds.
extern "C" void __lsan_disable() __attribute__((weak));

// A plugin whose thread could not be ended stays behind for good, with what it
// allocated: its storage lies in the module, which the loader no longer lists, so a
// leak check would report it. Allocations of this thread from here on are not.
void KeepWhatTheAbandonedPluginHoldsFromTheLeakCheck() {
  if (&__lsan_disable != nullptr) {
    __lsan_disable();
  }
}

// A hung call cannot be unwound: the test reports it and ends the process.
void FailHung(const char* what) {
  std::printf("FAILED: %s did not return within %lld s\n", what,
              static_cast<long long>(kHangBound.count()));
  std::fflush(stdout);
  std::_Exit(1);
}

class PluginReentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SocketsStayOnLoopback()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
  }

  // Starts the simulator with `simArgs`, loads the module, registers `host` and
  // points the module at the simulator; `threadsBefore` is the count before any
  // polling thread.
  void Prepare(ActingHost& host, const std::vector<std::string>& simArgs) {
    sim_ = std::make_unique<PolledSim>(simArgs);
    ASSERT_TRUE(sim_->running()) << sim_->problem();
    plugin_ = std::make_unique<LoadedPlugin>(BuiltModulePath());
    ASSERT_TRUE(plugin_->loaded()) << ::testing::PrintToString(plugin_->missingExports());
    plugin_->RegisterHost(&host, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
    plugin_->WriteSettings(LoopbackSettings(sim_->port()));
    // A sanitizer's helper thread starts with the process's first new thread: this
    // one, not the polling thread, so that the count below holds it already.
    std::thread([] {}).join();
    threadsBefore_ = ThreadCount();
  }

  std::unique_ptr<PolledSim> sim_;
  std::unique_ptr<LoadedPlugin> plugin_;
  int threadsBefore_ = 0;
};

// --- Calls from the polling thread -------------------------------------------------

enum class Call { kConnect, kDisconnect };

struct PollingThreadCase {
  const char* name;
  HostEvent::Kind kind;
  const char* trigger;
  Call call;
  std::vector<std::string> simArgs;
};

void PrintTo(const PollingThreadCase& c, std::ostream* out) { *out << c.name; }

class PollingThreadCallTest : public PluginReentryTest,
                              public ::testing::WithParamInterface<PollingThreadCase> {};

TEST_P(PollingThreadCallTest, ReturnsAtOnceAndLeavesOnePollingThreadAtMost) {
  const PollingThreadCase& c = GetParam();
  ActingHost host;
  host.triggerKind = c.kind;
  host.trigger = c.trigger;
  int result = -1;
  std::size_t eventsBeforeCall = 0;
  ASSERT_NO_FATAL_FAILURE(Prepare(host, c.simArgs));
  host.action = [&] {
    eventsBeforeCall = host.recorder.Events().size();
    result = c.call == Call::kConnect ? plugin_->Connect() : plugin_->Disconnect();
  };
  ASSERT_EQ(plugin_->Connect(), 0);
  if (!host.WaitActed(seconds(40))) {
    if (host.fired) {
      FailHung(c.call == Call::kConnect ? "Connect from the polling thread"
                                        : "Disconnect from the polling thread");
    }
    FAIL() << "the trigger never came: " << ::testing::PrintToString(host.recorder.Calls());
  }
  const std::size_t eventsAfter = host.EventsAfter();

  if (c.call == Call::kDisconnect) {
    EXPECT_EQ(result, 0);
    // The settings were saved: the file now has every entry, not just the seeded two.
    EXPECT_NE(plugin_->ReadSettings().find("MaxUiLogLines="), std::string::npos)
        << plugin_->ReadSettings();
    // The thread ends by itself once the callback has returned...
    EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
        << "the polling thread runs on after Disconnect";
    // ...and calls the host no more.
    std::this_thread::sleep_for(kQuietWatch);
    EXPECT_EQ(host.recorder.Events().size(), eventsAfter)
        << "calls after Disconnect returned: "
        << ::testing::PrintToString(CallsFrom(host.recorder, eventsAfter));
  } else {
    EXPECT_EQ(result, 1);
    const std::vector<std::string> during = CallsFrom(host.recorder, eventsBeforeCall);
    ASSERT_GE(during.size(), 1u);
    EXPECT_EQ(during[0].rfind("log ", 0), 0u) << ::testing::PrintToString(during);
    EXPECT_EQ(eventsAfter - eventsBeforeCall, 1u)
        << "one log line only: " << ::testing::PrintToString(during);
    // Polling goes on, on the one thread it had.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(WaitForThreadCount(threadsBefore_ + 1, seconds(5)), threadsBefore_ + 1);
    EXPECT_EQ(CountCalls(host.recorder.Events(), HostEvent::kLog, "ConnKeepaliveProc Start"), 1);
  }

  // The host's own Disconnect afterwards returns as ever and leaves no thread.
  EXPECT_EQ(plugin_->Disconnect(), 0);
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);
}

const std::vector<std::string> kFixedInputs = {"--inputs", "11010010"};

INSTANTIATE_TEST_SUITE_P(
    CallbackTimesCall, PollingThreadCallTest,
    ::testing::Values(PollingThreadCase{"SetVariableDisconnects", HostEvent::kSet, "pinwatchState",
                                        Call::kDisconnect, kFixedInputs},
                      PollingThreadCase{"SetVariableConnects", HostEvent::kSet, "pinwatchState",
                                        Call::kConnect, kFixedInputs},
                      PollingThreadCase{"ConnectedLogDisconnects", HostEvent::kLog,
                                        "Connected to device", Call::kDisconnect, kFixedInputs},
                      PollingThreadCase{"ConnectedLogConnects", HostEvent::kLog,
                                        "Connected to device", Call::kConnect, kFixedInputs},
                      PollingThreadCase{"ValueLogDisconnects", HostEvent::kLog,
                                        "Value: ", Call::kDisconnect, kFixedInputs},
                      PollingThreadCase{"ThreadStartLogConnects", HostEvent::kLog,
                                        "ConnKeepaliveProc Start", Call::kConnect, kFixedInputs},
                      // The link goes down after 1000 ticks without a state: about 20 s of replies
                      // without the tag.
                      PollingThreadCase{"ClearVariableDisconnects",
                                        HostEvent::kClear,
                                        "pinwatchState",
                                        Call::kDisconnect,
                                        {"--inputs", "11010010", "--fault", "notag"}}),
    [](const ::testing::TestParamInfo<PollingThreadCase>& row) { return row.param.name; });

// The host's Disconnect, on a thread of its own, is under way (it holds what it holds
// while it waits for the polling thread) when a log callback of the polling thread
// calls Disconnect too.
TEST_F(PluginReentryTest, HostDisconnectWhilePollingThreadDisconnectsEndsBoth) {
  ActingHost host;
  host.trigger = "Connected to device";
  ASSERT_NO_FATAL_FAILURE(Prepare(host, kFixedInputs));
  std::atomic<bool> hostReturned{false};
  std::size_t eventsAtHostReturn = 0;
  std::thread hostThread;
  int pollingResult = -1;
  host.action = [&] {
    hostThread = std::thread([&] {
      EXPECT_EQ(plugin_->Disconnect(), 0);
      eventsAtHostReturn = host.recorder.Events().size();
      hostReturned.store(true);
    });
    // The host's Disconnect has begun stopping: it waits for this thread now.
    host.recorder.WaitForLog("Disconnect...", seconds(5));
    std::this_thread::sleep_for(milliseconds(200));
    pollingResult = plugin_->Disconnect();
  };
  ASSERT_EQ(plugin_->Connect(), 0);
  if (!host.WaitActed(kHangBound)) {
    FailHung("Disconnect from the polling thread during the host's Disconnect");
  }
  const auto deadline = Clock::now() + kHangBound;
  while (!hostReturned.load() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (!hostReturned.load()) {
    FailHung("the host's Disconnect while the polling thread disconnects");
  }
  hostThread.join();
  EXPECT_EQ(pollingResult, 0);
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtHostReturn)
      << ::testing::PrintToString(CallsFrom(host.recorder, eventsAtHostReturn));
  EXPECT_NE(plugin_->ReadSettings().find("MaxUiLogLines="), std::string::npos);
}

// --- A session after one that ended on the polling thread ------------------------

// How the second session ends.
enum class SecondEnd { kFromThePollingThread, kFromTheHostsThread };

struct SecondSessionCase {
  const char* name;
  SecondEnd end;
};

void PrintTo(const SecondSessionCase& c, std::ostream* out) { *out << c.name; }

class SecondSessionTest : public PluginReentryTest,
                          public ::testing::WithParamInterface<SecondSessionCase> {};

// What the first session left behind must not make the second session's Disconnect
// skip the save.
TEST_P(SecondSessionTest, DisconnectSavesTheSettingsAgain) {
  ActingHost first;
  first.triggerKind = HostEvent::kSet;
  first.trigger = "pinwatchState";
  ASSERT_NO_FATAL_FAILURE(Prepare(first, kFixedInputs));
  first.action = [&] { EXPECT_EQ(plugin_->Disconnect(), 0); };
  ASSERT_EQ(plugin_->Connect(), 0);
  if (!first.WaitActed(kHangBound)) {
    FailHung("Disconnect from the polling thread");
  }
  ASSERT_NE(plugin_->ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << plugin_->ReadSettings();
  ASSERT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);

  // The seed again, two entries only, so that the second save shows in the file.
  plugin_->WriteSettings(LoopbackSettings(sim_->port()));
  ActingHost second;
  second.triggerKind = HostEvent::kSet;
  second.trigger = "pinwatchState";
  second.armed.store(GetParam().end == SecondEnd::kFromThePollingThread);
  second.action = [&] { EXPECT_EQ(plugin_->Disconnect(), 0); };
  plugin_->RegisterHost(&second, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
  ASSERT_EQ(plugin_->Connect(), 0);
  if (GetParam().end == SecondEnd::kFromThePollingThread) {
    if (!second.WaitActed(kHangBound)) {
      FailHung("Disconnect from the polling thread in the second session");
    }
  } else {
    ASSERT_TRUE(second.recorder.WaitForLog("Value: ", kHangBound))
        << ::testing::PrintToString(second.recorder.Calls());
    EXPECT_EQ(plugin_->Disconnect(), 0);
  }
  EXPECT_NE(plugin_->ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << "the second session's Disconnect saved nothing: " << plugin_->ReadSettings();

  EXPECT_EQ(plugin_->Disconnect(), 0);
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);
}

INSTANTIATE_TEST_SUITE_P(
    AfterADisconnectFromThePollingThread, SecondSessionTest,
    ::testing::Values(SecondSessionCase{"EndsFromThePollingThread",
                                        SecondEnd::kFromThePollingThread},
                      SecondSessionCase{"EndsFromTheHostsThread", SecondEnd::kFromTheHostsThread}),
    [](const ::testing::TestParamInfo<SecondSessionCase>& row) { return row.param.name; });

// --- Nested calls on the host's thread ---------------------------------------------

struct NestedCase {
  const char* name;
  Call outer;
  const char* trigger;  // a log line of the outer call
  Call nested;
  bool pollingAfter;  // the calls leave one polling thread, or none
};

void PrintTo(const NestedCase& c, std::ostream* out) { *out << c.name; }

class NestedHostCallTest : public PluginReentryTest,
                           public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedHostCallTest, LeaveOnePollingThreadOrNone) {
  const NestedCase& c = GetParam();
  ActingHost host;
  host.trigger = c.trigger;
  ASSERT_NO_FATAL_FAILURE(Prepare(host, kFixedInputs));
  int nestedResult = -1;
  host.action = [&] {
    nestedResult = c.nested == Call::kConnect ? plugin_->Connect() : plugin_->Disconnect();
  };
  if (c.outer == Call::kDisconnect) {
    // The outer Disconnect ends a running poll; the trigger is for it alone.
    host.armed.store(false);
    ASSERT_EQ(plugin_->Connect(), 0);
    ASSERT_TRUE(host.recorder.WaitUntil(
        [](const std::vector<HostEvent>& e) {
          return CountCalls(e, HostEvent::kSet, "pinwatchState") > 0;
        },
        seconds(10)));
    host.armed.store(true);
  }
  const std::size_t eventsBeforeOuter = host.recorder.Events().size();
  std::atomic<bool> returned{false};
  int outerResult = -1;
  std::thread outer([&] {
    outerResult = c.outer == Call::kConnect ? plugin_->Connect() : plugin_->Disconnect();
    returned.store(true);
  });
  const auto deadline = Clock::now() + kHangBound;
  while (!returned.load() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (!returned.load()) {
    FailHung("a Connect or Disconnect with a nested call in its log callback");
  }
  outer.join();
  ASSERT_TRUE(host.WaitActed(milliseconds(0))) << "the trigger never came";
  EXPECT_EQ(outerResult, 0);
  EXPECT_EQ(nestedResult, 0);

  if (c.pollingAfter) {
    EXPECT_EQ(WaitForThreadCount(threadsBefore_ + 1, seconds(5)), threadsBefore_ + 1);
    // It polls.
    const std::size_t from = eventsBeforeOuter;
    ASSERT_TRUE(host.recorder.WaitUntil(
        [from](const std::vector<HostEvent>& e) {
          return CountCalls({e.begin() + static_cast<std::ptrdiff_t>(from), e.end()},
                            HostEvent::kSet, "pinwatchState") > 0;
        },
        seconds(15)));
    EXPECT_EQ(WaitForThreadCount(threadsBefore_ + 1, seconds(5)), threadsBefore_ + 1);
    EXPECT_EQ(plugin_->Disconnect(), 0);
  }
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);
}

INSTANTIATE_TEST_SUITE_P(LogCallbackCalls, NestedHostCallTest,
                         ::testing::Values(NestedCase{"ConnectDuringConnect", Call::kConnect,
                                                      "Setting loaded", Call::kConnect, true},
                                           NestedCase{"ConnectDuringDisconnect", Call::kDisconnect,
                                                      "Device: Waiting for ka thread termination",
                                                      Call::kConnect, false}),
                         [](const ::testing::TestParamInfo<NestedCase>& row) {
                           return row.param.name;
                         });

// --- Unloading while a callback runs -----------------------------------------------

// The host unloads while the polling thread sits in its set-variable callback, and the
// callback outlasts the unload's 5 s bound: the unload returns, the module stays
// mapped, and when the callback returns the thread ends without calling the host.
TEST_F(PluginReentryTest, UnloadOutlastedByACallbackKeepsTheModuleForTheReturningThread) {
  KeepWhatTheAbandonedPluginHoldsFromTheLeakCheck();
  ActingHost host;
  host.triggerKind = HostEvent::kSet;
  host.trigger = "pinwatchState";
  ASSERT_NO_FATAL_FAILURE(Prepare(host, kFixedInputs));
  const std::string copy = plugin_->modulePath();
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool unloaded = false;
  host.action = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // Longer than the bound: until the unload has given up on this callback.
    changed.wait_for(lock, seconds(20), [&] { return unloaded; });
    std::this_thread::sleep_for(milliseconds(200));
  };
  ASSERT_EQ(plugin_->Connect(), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, seconds(10), [&] { return entered; }));
  }
  const std::size_t eventsAtUnload = host.recorder.Events().size();
  const auto start = Clock::now();
  plugin_->Unload();
  const auto took = Clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(mutex);
    unloaded = true;
    changed.notify_all();
  }
  EXPECT_LT(took, seconds(15)) << "the unload's bound is 5 s";
  EXPECT_TRUE(IsMapped(copy)) << "the module was unmapped under a running callback";
  ASSERT_TRUE(host.WaitActed(seconds(5)));
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
      << "the polling thread did not end after its callback returned";
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(CallsFrom(host.recorder, eventsAtUnload));
}

// The host unloads the module from inside the set-variable callback, on the polling
// thread: dlclose cannot wait for that thread, returns promptly, and the thread ends
// in the module it returns into, calling the host no more.
TEST_F(PluginReentryTest, UnloadFromThePollingThreadReturnsAtOnceAndTheThreadEnds) {
  KeepWhatTheAbandonedPluginHoldsFromTheLeakCheck();
  ActingHost host;
  host.triggerKind = HostEvent::kSet;
  host.trigger = "pinwatchState";
  ASSERT_NO_FATAL_FAILURE(Prepare(host, kFixedInputs));
  std::size_t eventsAtUnload = 0;
  Clock::duration took{};
  host.action = [&] {
    eventsAtUnload = host.recorder.Events().size();
    const auto start = Clock::now();
    plugin_->Unload();
    took = Clock::now() - start;
  };
  ASSERT_EQ(plugin_->Connect(), 0);
  if (!host.WaitActed(seconds(30))) {
    FailHung("dlclose on the polling thread");
  }
  EXPECT_LT(took, seconds(2)) << "dlclose waited for the thread it runs on";
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
      << "the polling thread did not end after its callback returned";
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(CallsFrom(host.recorder, eventsAtUnload));
}

}  // namespace
}  // namespace pinwatch::test
