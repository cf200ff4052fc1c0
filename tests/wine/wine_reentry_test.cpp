// Pinwatch.dll under Wine, with a host that calls back into the module from inside
// its own callbacks: Connect and Disconnect from the polling thread, a second session
// after one that ended there, the host's
// Disconnect while the polling thread calls Disconnect, Connect nested in a log
// callback on the host's thread, and FreeLibrary while a callback runs or from
// inside one. None may hang, crash, leave a second polling thread, or call the host
// after the call that let it go has returned. The launcher's simulator serves fixed
// inputs.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/acting_host.h"
#include "support/module_setup.h"
#include "support/process_census.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Every call here takes milliseconds; only a hang reaches this.
constexpr auto kHangBound = seconds(15);
// How long the process runs on after the host let go, watching for a late callback.
constexpr auto kQuietWatch = seconds(1);

// A hung call cannot be unwound (it may hold the loader lock): the test reports it
// and ends the process.
[[noreturn]] void FailHung(const char* what) {
  std::printf("FAILED: %s did not return within %lld s\n", what,
              static_cast<long long>(kHangBound.count()));
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  std::abort();
}

// Runs `call` on a thread of its own (the host's, for the module) and waits for it
// with the hang bound.
void RunBounded(const char* what, const std::function<void()>& call) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned.store(true);
  });
  const auto deadline = Clock::now() + kHangBound;
  while (!returned.load() && Clock::now() < deadline) {
    Sleep(10);
  }
  if (!returned.load()) {
    FailHung(what);
  }
  caller.join();
}

enum class Call { kConnect, kDisconnect };

class WineReentryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.running()) << sim_.problem(); }

  // Seeds the settings (never Connect with default ones) and registers `host`.
  void Prepare(WinePlugin& plugin, ActingHost& host) {
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    plugin.WriteSettings(LoopbackSettings(sim_.port()));
    plugin.RegisterHost(&host, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
    threadsBefore_ = ThreadCount();
  }

  PolledSim sim_{{"--inputs", "11010010"}};
  int threadsBefore_ = 0;
};

struct PollingThreadCase {
  const char* name;
  HostEvent::Kind kind;
  const char* trigger;
  Call call;
};

void PrintTo(const PollingThreadCase& c, std::ostream* out) { *out << c.name; }

class WinePollingThreadCallTest : public WineReentryTest,
                                  public ::testing::WithParamInterface<PollingThreadCase> {};

TEST_P(WinePollingThreadCallTest, ReturnsAtOnceAndLeavesOnePollingThreadAtMost) {
  const PollingThreadCase& c = GetParam();
  ActingHost host;
  host.triggerKind = c.kind;
  host.trigger = c.trigger;
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(Prepare(plugin, host));
  int result = -1;
  std::size_t eventsBeforeCall = 0;
  host.action = [&] {
    eventsBeforeCall = host.recorder.Events().size();
    result = c.call == Call::kConnect ? plugin.Connect() : plugin.Disconnect();
  };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!host.WaitActed(kHangBound)) {
    FailHung(c.call == Call::kConnect ? "Connect from the polling thread"
                                      : "Disconnect from the polling thread");
  }
  const std::size_t eventsAfter = host.EventsAfter();
  if (c.call == Call::kDisconnect) {
    EXPECT_EQ(result, 0);
    EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
        << plugin.ReadSettings();
    EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
        << "the polling thread runs on after Disconnect";
    Sleep(1000);
    EXPECT_EQ(host.recorder.Events().size(), eventsAfter)
        << "calls after Disconnect returned: "
        << ::testing::PrintToString(CallsFrom(host.recorder, eventsAfter));
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(eventsAfter - eventsBeforeCall, 1u)
        << "one log line only: "
        << ::testing::PrintToString(CallsFrom(host.recorder, eventsBeforeCall));
    Sleep(300);
    EXPECT_EQ(WaitForThreadCount(threadsBefore_ + 1, seconds(5)), threadsBefore_ + 1);
    EXPECT_EQ(CountCalls(host.recorder.Events(), HostEvent::kLog, "ConnKeepaliveProc Start"), 1);
  }
  RunBounded("the host's Disconnect", [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(2)), threadsBefore_);
}

INSTANTIATE_TEST_SUITE_P(
    CallbackTimesCall, WinePollingThreadCallTest,
    ::testing::Values(
        PollingThreadCase{"SetVariableDisconnects", HostEvent::kSet, "pinwatchState",
                          Call::kDisconnect},
        PollingThreadCase{"SetVariableConnects", HostEvent::kSet, "pinwatchState", Call::kConnect},
        PollingThreadCase{"ConnectedLogDisconnects", HostEvent::kLog, "Connected to device",
                          Call::kDisconnect},
        PollingThreadCase{"ConnectedLogConnects", HostEvent::kLog, "Connected to device",
                          Call::kConnect},
        PollingThreadCase{"ValueLogDisconnects", HostEvent::kLog, "Value: ", Call::kDisconnect}),
    [](const ::testing::TestParamInfo<PollingThreadCase>& row) { return row.param.name; });

TEST_F(WineReentryTest, HostDisconnectWhilePollingThreadDisconnectsEndsBoth) {
  ActingHost host;
  host.trigger = "Connected to device";
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(Prepare(plugin, host));
  std::atomic<bool> hostReturned{false};
  std::size_t eventsAtHostReturn = 0;
  std::thread hostThread;
  int pollingResult = -1;
  host.action = [&] {
    hostThread = std::thread([&] {
      plugin.Disconnect();
      eventsAtHostReturn = host.recorder.Events().size();
      hostReturned.store(true);
    });
    // The host's Disconnect has begun stopping: it waits for this thread now.
    host.recorder.WaitForLog("Disconnect...", seconds(5));
    Sleep(200);
    pollingResult = plugin.Disconnect();
  };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!host.WaitActed(kHangBound)) {
    FailHung("Disconnect from the polling thread during the host's Disconnect");
  }
  const auto deadline = Clock::now() + kHangBound;
  while (!hostReturned.load() && Clock::now() < deadline) {
    Sleep(10);
  }
  if (!hostReturned.load()) {
    FailHung("the host's Disconnect while the polling thread disconnects");
  }
  hostThread.join();
  EXPECT_EQ(pollingResult, 0);
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(2)), threadsBefore_);
  Sleep(1000);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtHostReturn)
      << ::testing::PrintToString(CallsFrom(host.recorder, eventsAtHostReturn));
}

// How the second session ends.
enum class SecondEnd { kFromThePollingThread, kFromTheHostsThread };

struct SecondSessionCase {
  const char* name;
  SecondEnd end;
};

void PrintTo(const SecondSessionCase& c, std::ostream* out) { *out << c.name; }

class WineSecondSessionTest : public WineReentryTest,
                              public ::testing::WithParamInterface<SecondSessionCase> {};

// What the first session left behind must not make the second session's Disconnect
// skip the save.
TEST_P(WineSecondSessionTest, DisconnectSavesTheSettingsAgain) {
  ActingHost first;
  first.triggerKind = HostEvent::kSet;
  first.trigger = "pinwatchState";
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(Prepare(plugin, first));
  first.action = [&] { EXPECT_EQ(plugin.Disconnect(), 0); };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!first.WaitActed(kHangBound)) {
    FailHung("Disconnect from the polling thread");
  }
  ASSERT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << plugin.ReadSettings();
  ASSERT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);

  // The seed again, two entries only, so that the second save shows in the file.
  plugin.WriteSettings(LoopbackSettings(sim_.port()));
  ActingHost second;
  second.triggerKind = HostEvent::kSet;
  second.trigger = "pinwatchState";
  second.armed.store(GetParam().end == SecondEnd::kFromThePollingThread);
  second.action = [&] { EXPECT_EQ(plugin.Disconnect(), 0); };
  plugin.RegisterHost(&second, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
  ASSERT_EQ(plugin.Connect(), 0);
  if (GetParam().end == SecondEnd::kFromThePollingThread) {
    if (!second.WaitActed(kHangBound)) {
      FailHung("Disconnect from the polling thread in the second session");
    }
  } else {
    ASSERT_TRUE(second.recorder.WaitForLog("Value: ", kHangBound))
        << ::testing::PrintToString(second.recorder.Calls());
    RunBounded("the host's Disconnect", [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  }
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines="), std::string::npos)
      << "the second session's Disconnect saved nothing: " << plugin.ReadSettings();

  RunBounded("the host's Disconnect", [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_);
}

INSTANTIATE_TEST_SUITE_P(
    AfterADisconnectFromThePollingThread, WineSecondSessionTest,
    ::testing::Values(SecondSessionCase{"EndsFromThePollingThread",
                                        SecondEnd::kFromThePollingThread},
                      SecondSessionCase{"EndsFromTheHostsThread", SecondEnd::kFromTheHostsThread}),
    [](const ::testing::TestParamInfo<SecondSessionCase>& row) { return row.param.name; });

struct NestedCase {
  const char* name;
  Call outer;
  const char* trigger;  // a log line of the outer call
  bool pollingAfter;    // the calls leave one polling thread, or none
};

void PrintTo(const NestedCase& c, std::ostream* out) { *out << c.name; }

class WineNestedHostCallTest : public WineReentryTest,
                               public ::testing::WithParamInterface<NestedCase> {};

// A log callback on the host's thread calls Connect during the host's call.
TEST_P(WineNestedHostCallTest, LeaveOnePollingThreadOrNone) {
  const NestedCase& c = GetParam();
  ActingHost host;
  host.trigger = c.trigger;
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(Prepare(plugin, host));
  int nestedResult = -1;
  host.action = [&] { nestedResult = plugin.Connect(); };
  if (c.outer == Call::kDisconnect) {
    host.armed.store(false);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(host.recorder.WaitUntil(
        [](const std::vector<HostEvent>& e) {
          return CountCalls(e, HostEvent::kSet, "pinwatchState") > 0;
        },
        seconds(15)));
    host.armed.store(true);
  }
  int outerResult = -1;
  RunBounded("a Connect or Disconnect with a nested Connect in its log callback", [&] {
    outerResult = c.outer == Call::kConnect ? plugin.Connect() : plugin.Disconnect();
  });
  ASSERT_TRUE(host.WaitActed(milliseconds(0))) << "the trigger never came";
  EXPECT_EQ(outerResult, 0);
  EXPECT_EQ(nestedResult, 0);
  if (c.pollingAfter) {
    EXPECT_EQ(WaitForThreadCount(threadsBefore_ + 1, seconds(5)), threadsBefore_ + 1);
    RunBounded("the host's Disconnect", [&] { EXPECT_EQ(plugin.Disconnect(), 0); });
  }
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(2)), threadsBefore_);
}

INSTANTIATE_TEST_SUITE_P(
    LogCallbackCalls, WineNestedHostCallTest,
    ::testing::Values(NestedCase{"ConnectDuringConnect", Call::kConnect, "Setting loaded", true},
                      NestedCase{"ConnectDuringDisconnect", Call::kDisconnect,
                                 "Device: Waiting for ka thread termination", false}),
    [](const ::testing::TestParamInfo<NestedCase>& row) { return row.param.name; });

DWORD WINAPI UnloadPlugin(LPVOID plugin) {
  static_cast<WinePlugin*>(plugin)->Unload();
  return 0;
}

// FreeLibrary while the polling thread sits in the set-variable callback, which
// outlasts the unload's 5 s bound: FreeLibrary returns, the module stays mapped, and
// when the callback returns the thread ends without calling the host.
TEST_F(WineReentryTest, FreeLibraryOutlastedByACallbackKeepsTheModuleForTheReturningThread) {
  ActingHost host;
  host.triggerKind = HostEvent::kSet;
  host.trigger = "pinwatchState";
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(Prepare(plugin, host));
  const void* code = reinterpret_cast<const void*>(plugin.Proc("Connect"));
  const HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE unloaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  host.action = [&] {
    SetEvent(entered);
    // Longer than the bound: until the unload has given up on this callback, and
    // then some (about 8 s in all).
    WaitForSingleObject(unloaded, 20000);
    Sleep(3000);
  };
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_EQ(WaitForSingleObject(entered, 15000), WAIT_OBJECT_0);
  const std::size_t eventsAtUnload = host.recorder.Events().size();
  const ULONGLONG start = GetTickCount64();
  const HANDLE unloader = CreateThread(nullptr, 0, &UnloadPlugin, &plugin, 0, nullptr);
  if (unloader == nullptr || WaitForSingleObject(unloader, 20000) != WAIT_OBJECT_0) {
    FailHung("FreeLibrary while a callback runs");
  }
  CloseHandle(unloader);
  const ULONGLONG took = GetTickCount64() - start;
  SetEvent(unloaded);
  EXPECT_LT(took, 15000u) << "the unload's bound is 5 s";
  EXPECT_TRUE(IsMapped(code)) << "the module was unmapped under a running callback";
  ASSERT_TRUE(host.WaitActed(seconds(10)));
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
      << "the polling thread did not end after its callback returned";
  Sleep(1000);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(CallsFrom(host.recorder, eventsAtUnload));
  CloseHandle(entered);
  CloseHandle(unloaded);
}

// FreeLibrary from inside the set-variable callback, on the polling thread: it cannot
// wait for that thread, returns promptly, and the thread ends in the module it
// returns into, calling the host no more.
TEST_F(WineReentryTest, FreeLibraryFromThePollingThreadReturnsAtOnceAndTheThreadEnds) {
  ActingHost host;
  host.triggerKind = HostEvent::kSet;
  host.trigger = "pinwatchState";
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(Prepare(plugin, host));
  std::size_t eventsAtUnload = 0;
  ULONGLONG took = 0;
  host.action = [&] {
    eventsAtUnload = host.recorder.Events().size();
    const ULONGLONG start = GetTickCount64();
    plugin.Unload();
    took = GetTickCount64() - start;
  };
  ASSERT_EQ(plugin.Connect(), 0);
  if (!host.WaitActed(seconds(30))) {
    FailHung("FreeLibrary on the polling thread");
  }
  EXPECT_LT(took, 2000u) << "FreeLibrary waited for the thread it runs on";
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
      << "the polling thread did not end after its callback returned";
  Sleep(1000);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(CallsFrom(host.recorder, eventsAtUnload));
}

}  // namespace
}  // namespace pinwatch::test
