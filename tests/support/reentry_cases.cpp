// The re-entry cases of reentry_cases.h, one body each for both loaders.
#include "support/reentry_cases.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/hang_guard.h"
#include "support/module_setup.h"

namespace pinwatch::test {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// Every call here takes milliseconds; only a hang reaches this.
constexpr auto kHangBound = seconds(15);
// How long the process runs on after the host let go, watching for a late callback.
constexpr auto kQuietWatch = seconds(1);

int CallExport(LoadedPlugin& plugin, Call call) {
  return call == Call::kConnect ? plugin.Connect() : plugin.Disconnect();
}

}  // namespace

const std::vector<std::string> kFixedInputs = {"--inputs", "11010010"};

void PrintTo(const PollingThreadCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const SecondSessionCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const NestedCase& c, std::ostream* out) { *out << c.name; }

// --- Calls from the polling thread ---------------------------------------------------

const std::vector<PollingThreadCase> kPollingThreadCases = {
    {"SetVariableDisconnects", HostEvent::kSet, "pinwatchState", Call::kDisconnect, kFixedInputs},
    {"SetVariableConnects", HostEvent::kSet, "pinwatchState", Call::kConnect, kFixedInputs},
    {"ConnectedLogDisconnects", HostEvent::kLog, "Connected to device", Call::kDisconnect,
     kFixedInputs},
    {"ConnectedLogConnects", HostEvent::kLog, "Connected to device", Call::kConnect, kFixedInputs},
    {"ValueLogDisconnects", HostEvent::kLog, "Value: ", Call::kDisconnect, kFixedInputs},
    {"ThreadStartLogConnects", HostEvent::kLog, "ConnKeepaliveProc Start", Call::kConnect,
     kFixedInputs},
    // The link goes down after 1000 ticks without a state, replies without the tag:
    // about 2 s in the quick-tick build.
    {"ClearVariableDisconnects",
     HostEvent::kClear,
     "pinwatchState",
     Call::kDisconnect,
     {"--inputs", "11010010", "--fault", "notag"},
     /*quickTicks=*/true},
};

std::vector<PollingThreadCase> PollingThreadCasesOn(const std::vector<std::string>& simArgs) {
  std::vector<PollingThreadCase> rows;
  for (const PollingThreadCase& row : kPollingThreadCases) {
    if (row.simArgs == simArgs) {
      rows.push_back(row);
    }
  }
  return rows;
}

TEST_P(PollingThreadCallTest, ReturnsAtOnceAndLeavesOnePollingThreadAtMost) {
  const PollingThreadCase& c = GetParam();
  acting.triggerKind = c.kind;
  acting.trigger = c.trigger;
  int result = -1;
  std::size_t eventsBeforeCall = 0;
  acting.action = [&] {
    eventsBeforeCall = acting.recorder.Events().size();
    result = CallExport(plugin, c.call);
  };
  ASSERT_EQ(plugin.Connect(), 0);
  // The link-down row's trigger comes after about 2 s (20 s in the built module).
  if (!acting.WaitActed(seconds(40))) {
    if (acting.fired) {
      FailHung(c.call == Call::kConnect ? "Connect from the polling thread"
                                        : "Disconnect from the polling thread",
               seconds(40));
    }
    FAIL() << "the trigger never came: " << ::testing::PrintToString(acting.recorder.Calls());
  }
  const std::size_t eventsAfter = acting.EventsAfter();

  if (c.call == Call::kDisconnect) {
    EXPECT_EQ(result, 0);
    // The settings were saved: the file now has every entry, not just the seeded two.
    EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
        << plugin.ReadSettings();
    // The thread ends by itself once the callback has returned...
    EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore)
        << "the polling thread runs on after Disconnect";
    // ...and calls the host no more.
    std::this_thread::sleep_for(kQuietWatch);
    EXPECT_EQ(acting.recorder.Events().size(), eventsAfter)
        << "calls after Disconnect returned: "
        << ::testing::PrintToString(CallsFrom(acting.recorder, eventsAfter));
  } else {
    EXPECT_EQ(result, 1);
    const std::vector<std::string> during = CallsFrom(acting.recorder, eventsBeforeCall);
    ASSERT_GE(during.size(), 1u);
    EXPECT_EQ(during[0].rfind("log ", 0), 0u) << ::testing::PrintToString(during);
    EXPECT_EQ(eventsAfter - eventsBeforeCall, 1u)
        << "one log line only: " << ::testing::PrintToString(during);
    // Polling goes on, on the one thread it had.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(WaitForThreadCount(threadsBefore + 1, seconds(5)), threadsBefore + 1);
    EXPECT_EQ(CountCalls(acting.recorder.Events(), HostEvent::kLog, "ConnKeepaliveProc Start"), 1);
  }

  // The host's own Disconnect afterwards returns as ever and leaves no thread.
  RunBounded("the host's Disconnect", kHangBound, [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);
}

// The host's Disconnect, on a thread of its own, is under way (it holds what it holds
// while it waits for the polling thread) when a log callback of the polling thread
// calls Disconnect too.
TEST_F(ReentryTest, HostDisconnectWhilePollingThreadDisconnectsEndsBoth) {
  acting.trigger = "Connected to device";
  std::atomic<bool> hostReturned{false};
  std::size_t eventsAtHostReturn = 0;
  std::thread hostThread;
  int pollingResult = -1;
  acting.action = [&] {
    hostThread = std::thread([&] {
      EXPECT_EQ(plugin.Disconnect(), 0);
      eventsAtHostReturn = acting.recorder.Events().size();
      hostReturned.store(true);
    });
    // The host's Disconnect has begun stopping: it waits for this thread now.
    acting.recorder.WaitForLog("Disconnect...", seconds(5));
    std::this_thread::sleep_for(milliseconds(200));
    pollingResult = plugin.Disconnect();
  };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!acting.WaitActed(kHangBound)) {
    FailHung("Disconnect from the polling thread during the host's Disconnect", kHangBound);
  }
  const auto deadline = Clock::now() + kHangBound;
  while (!hostReturned.load() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (!hostReturned.load()) {
    FailHung("the host's Disconnect while the polling thread disconnects", kHangBound);
  }
  hostThread.join();
  EXPECT_EQ(pollingResult, 0);
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(acting.recorder.Events().size(), eventsAtHostReturn)
      << ::testing::PrintToString(CallsFrom(acting.recorder, eventsAtHostReturn));
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos);
}

// A host whose Connect holds on while the polling thread calls Disconnect: the host
// thread's log callback inside Connect (here a second Connect, stopping the first
// session's thread) waits until a log callback of the polling thread has called
// Disconnect.
struct HeldConnectHost {
  HostRecorder recorder;
  LoadedPlugin* plugin = nullptr;
  std::atomic<bool> armed{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool hostHolds = false;            // the host thread sits in its callback inside Connect
  bool pollingDisconnected = false;  // the polling thread's Disconnect has returned
  int pollingResult = -1;
  std::thread::id pollingThread;  // the one that logged the thread's start last

  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* host = static_cast<HeldConnectHost*>(cookie);
    HostRecorder::Log(&host->recorder, text);
    const std::string line = text;
    std::unique_lock<std::mutex> lock(host->mutex);
    if (line.find("ConnKeepaliveProc Start") != std::string::npos) {
      host->pollingThread = std::this_thread::get_id();
    }
    if (!host->armed.load()) {
      return;
    }
    if (std::this_thread::get_id() != host->pollingThread) {
      if (!host->hostHolds && line.find("Disconnect...") != std::string::npos) {
        host->hostHolds = true;
        host->changed.wait_for(lock, kHangBound, [host] { return host->pollingDisconnected; });
      }
    } else if (host->hostHolds && !host->pollingDisconnected &&
               line.find("Connected to device") != std::string::npos) {
      lock.unlock();
      const int result = host->plugin->Disconnect();
      lock.lock();
      host->pollingResult = result;
      host->pollingDisconnected = true;
      host->changed.notify_all();
    }
  }
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value) {
    return HostRecorder::Set(&static_cast<HeldConnectHost*>(cookie)->recorder, name, value);
  }
  static int PINWATCH_CALL Clear(void* cookie, const char* name) {
    return HostRecorder::Clear(&static_cast<HeldConnectHost*>(cookie)->recorder, name);
  }
};

// The polling thread's Disconnect cannot save while the host's Connect holds on (the
// Connect may be waiting for that very thread), and Connect itself does not save:
// the Disconnect's save is made once that Connect is done, not lost.
TEST_F(ReentryTest, PollingThreadDisconnectDuringTheHostsConnectStillSaves) {
  SeedSettings("PollPeriodMs=1000\r\n");
  HeldConnectHost held;
  held.plugin = &plugin;
  plugin.RegisterHost(&held, &HeldConnectHost::Log, &HeldConnectHost::Set, &HeldConnectHost::Clear);
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(held.recorder.WaitForLog("Value: ", kHangBound))
      << ::testing::PrintToString(held.recorder.Calls());
  ASSERT_EQ(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << "saved before any Disconnect: " << plugin.ReadSettings();

  held.armed.store(true);
  int connectResult = -1;
  RunBounded("a Connect while the polling thread disconnects", kHangBound,
             [&] { connectResult = plugin.Connect(); });
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    ASSERT_TRUE(held.pollingDisconnected) << ::testing::PrintToString(held.recorder.Calls());
    EXPECT_EQ(held.pollingResult, 0);
  }
  EXPECT_EQ(connectResult, 0);
  // The settings were saved: the file now has every entry, not just the seeded ones.
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << "the polling thread's Disconnect saved nothing: " << plugin.ReadSettings();

  RunBounded("the host's Disconnect", kHangBound, [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);
}

// --- A session after one that ended on the polling thread ----------------------------

const std::vector<SecondSessionCase> kSecondSessionCases = {
    {"EndsFromThePollingThread", SecondEnd::kFromThePollingThread},
    {"EndsFromTheHostsThread", SecondEnd::kFromTheHostsThread},
};

// What the first session left behind must not make the second session's Disconnect
// skip the save.
TEST_P(SecondSessionTest, DisconnectSavesTheSettingsAgain) {
  acting.triggerKind = HostEvent::kSet;
  acting.trigger = "pinwatchState";
  acting.action = [&] { EXPECT_EQ(plugin.Disconnect(), 0); };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!acting.WaitActed(kHangBound)) {
    FailHung("Disconnect from the polling thread", kHangBound);
  }
  ASSERT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << plugin.ReadSettings();
  ASSERT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);

  // The seed again, two entries only, so that the second save shows in the file.
  SeedSettings();
  ActingHost second;
  second.triggerKind = HostEvent::kSet;
  second.trigger = "pinwatchState";
  second.armed.store(GetParam().end == SecondEnd::kFromThePollingThread);
  second.action = [&] { EXPECT_EQ(plugin.Disconnect(), 0); };
  RegisterActingHost(second);
  ASSERT_EQ(plugin.Connect(), 0);
  if (GetParam().end == SecondEnd::kFromThePollingThread) {
    if (!second.WaitActed(kHangBound)) {
      FailHung("Disconnect from the polling thread in the second session", kHangBound);
    }
  } else {
    ASSERT_TRUE(second.recorder.WaitForLog("Value: ", kHangBound))
        << ::testing::PrintToString(second.recorder.Calls());
    RunBounded("the host's Disconnect", kHangBound, [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  }
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << "the second session's Disconnect saved nothing: " << plugin.ReadSettings();

  RunBounded("the host's Disconnect", kHangBound, [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);
}

// --- Nested calls on the host's thread -----------------------------------------------

const std::vector<NestedCase> kNestedCases = {
    {"ConnectDuringConnect", Call::kConnect, "Setting loaded", Call::kConnect, true},
    {"ConnectDuringDisconnect", Call::kDisconnect, "Device: Waiting for ka thread termination",
     Call::kConnect, false},
};

TEST_P(NestedHostCallTest, LeaveOnePollingThreadOrNone) {
  const NestedCase& c = GetParam();
  acting.trigger = c.trigger;
  int nestedResult = -1;
  acting.action = [&] { nestedResult = CallExport(plugin, c.nested); };
  if (c.outer == Call::kDisconnect) {
    // The outer Disconnect ends a running poll; the trigger is for it alone.
    acting.armed.store(false);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(acting.recorder.WaitUntil(
        [](const std::vector<HostEvent>& e) {
          return CountCalls(e, HostEvent::kSet, "pinwatchState") > 0;
        },
        seconds(15)));
    acting.armed.store(true);
  }
  const std::size_t eventsBeforeOuter = acting.recorder.Events().size();
  int outerResult = -1;
  RunBounded("a Connect or Disconnect with a nested call in its log callback", kHangBound,
             [&] { outerResult = CallExport(plugin, c.outer); });
  ASSERT_TRUE(acting.WaitActed(milliseconds(0))) << "the trigger never came";
  EXPECT_EQ(outerResult, 0);
  EXPECT_EQ(nestedResult, 0);

  if (c.pollingAfter) {
    EXPECT_EQ(WaitForThreadCount(threadsBefore + 1, seconds(5)), threadsBefore + 1);
    // It polls.
    const std::size_t from = eventsBeforeOuter;
    ASSERT_TRUE(acting.recorder.WaitUntil(
        [from](const std::vector<HostEvent>& e) {
          return CountCalls({e.begin() + static_cast<std::ptrdiff_t>(from), e.end()},
                            HostEvent::kSet, "pinwatchState") > 0;
        },
        seconds(15)));
    EXPECT_EQ(WaitForThreadCount(threadsBefore + 1, seconds(5)), threadsBefore + 1);
    RunBounded("the host's Disconnect", kHangBound, [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  }
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);
}

// --- Unloading while a callback runs -------------------------------------------------

// The host unloads while the polling thread sits in its set-variable callback, and the
// callback outlasts the unload's 5 s bound: the unload returns, the module stays
// mapped, and when the callback returns the thread ends without calling the host.
TEST_F(ReentryUnloadTest, OutlastedByACallbackKeepsTheModuleForTheReturningThread) {
  acting.triggerKind = HostEvent::kSet;
  acting.trigger = "pinwatchState";
  const ModuleMark module{plugin.modulePath(), plugin.handle()};
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool unloaded = false;
  acting.action = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // Longer than the bound: until the unload has given up on this callback.
    changed.wait_for(lock, seconds(20), [&] { return unloaded; });
    std::this_thread::sleep_for(milliseconds(200));
  };
  ASSERT_EQ(plugin.Connect(), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, seconds(15), [&] { return entered; }));
  }
  const std::size_t eventsAtUnload = acting.recorder.Events().size();
  const auto start = Clock::now();
  RunBounded("the unload while a callback runs", seconds(20), [&] { plugin.Unload(); });
  const auto took = Clock::now() - start;
  // Checked while the callback still runs: the thread has yet to return into it.
  EXPECT_TRUE(IsMapped(module)) << "the module was unmapped under a running callback";
  {
    std::lock_guard<std::mutex> lock(mutex);
    unloaded = true;
    changed.notify_all();
  }
  EXPECT_LT(took, seconds(15)) << "the unload's bound is 5 s";
  ASSERT_TRUE(acting.WaitActed(seconds(10)));
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore)
      << "the polling thread did not end after its callback returned";
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(acting.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(CallsFrom(acting.recorder, eventsAtUnload));
}

// The host unloads the module from inside the set-variable callback, on the polling
// thread: the unload cannot wait for that thread, returns promptly, and the thread
// ends in the module it returns into, calling the host no more.
TEST_F(ReentryUnloadTest, FromThePollingThreadReturnsAtOnceAndTheThreadEnds) {
  acting.triggerKind = HostEvent::kSet;
  acting.trigger = "pinwatchState";
  std::size_t eventsAtUnload = 0;
  Clock::duration took{};
  acting.action = [&] {
    eventsAtUnload = acting.recorder.Events().size();
    const auto start = Clock::now();
    plugin.Unload();
    took = Clock::now() - start;
  };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!acting.WaitActed(seconds(30))) {
    FailHung("the unload on the polling thread", seconds(30));
  }
  EXPECT_LT(took, seconds(2)) << "the unload waited for the thread it runs on";
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore)
      << "the polling thread did not end after its callback returned";
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(acting.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(CallsFrom(acting.recorder, eventsAtUnload));
}

}  // namespace pinwatch::test
