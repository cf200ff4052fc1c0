// Pinwatch.dll under Wine after an unload that had to leave it mapped: FreeLibrary
// while the polling thread sits in a host callback that outlasts the unload's 5 s
// bound, or while another host thread is inside an export. The image then stays for
// the rest of the process, and a LoadLibrary of the same path returns it again. From
// then on the module is inert: no export starts a thread or calls the host after it
// returns, each returns its failure value at once with one log line saying why, and
// nothing an export does can end the process (a failed allocation included). The
// launcher's simulator serves fixed inputs.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "module_malloc_failure_win.h"
#include "support/acting_host.h"
#include "support/module_setup.h"
#include "support/process_census.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every call here returns within the unload's 5 s bound and a little; only a hang
// reaches this. A hung FreeLibrary holds the loader lock: the test then ends the
// process.
constexpr DWORD kHangBoundMs = 20000;
// How long the process runs on after a call returned, watching for a late callback.
constexpr DWORD kQuietWatchMs = 1500;

// What the inert module says, whatever export is called.
constexpr char kInertReason[] = "was unloaded while busy";
constexpr char kInertAdvice[] = "restart the host to use it again";

[[noreturn]] void FailHung(const char* what) {
  std::printf("FAILED: %s did not return within %lu ms\n", what,
              static_cast<unsigned long>(kHangBoundMs));
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

DWORD WINAPI RunFreeLibrary(LPVOID module) {
  FreeLibrary(static_cast<HMODULE>(module));
  return 0;
}

// FreeLibrary on a thread of its own, waited for with the hang bound.
void FreeBounded(HMODULE module) {
  const HANDLE thread = CreateThread(nullptr, 0, &RunFreeLibrary, module, 0, nullptr);
  if (thread == nullptr || WaitForSingleObject(thread, kHangBoundMs) != WAIT_OBJECT_0) {
    FailHung("FreeLibrary");
  }
  CloseHandle(thread);
}

// The 16 exports of a module loaded by hand.
loader::PluginExports ExportsOf(HMODULE module) {
  loader::PluginExports exports;
#define PINWATCH_RESOLVE_EXPORT(name) \
  exports.name = reinterpret_cast<name##Fn>(reinterpret_cast<void*>(GetProcAddress(module, #name)));
  PINWATCH_FOR_EACH_EXPORT(PINWATCH_RESOLVE_EXPORT)
#undef PINWATCH_RESOLVE_EXPORT
  return exports;
}

std::vector<std::string> LinesFrom(const HostRecorder& host, std::size_t from) {
  std::vector<std::string> calls = host.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(from));
  return calls;
}

bool SaysInert(const std::string& call) {
  return call.rfind("log ", 0) == 0 && call.find(kInertReason) != std::string::npos &&
         call.find(kInertAdvice) != std::string::npos;
}

class WinePinnedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.running()) << sim_.problem(); }

  void TearDown() override {
    // The callback that outlasted the unload returns into the pinned image and its
    // thread ends there.
    if (slowCallbackDone_ != nullptr) {
      EXPECT_EQ(WaitForSingleObject(slowCallbackDone_, kHangBoundMs), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForThreadCount(threadsBefore_, seconds(5)), threadsBefore_)
          << "the polling thread did not end after its callback returned";
      CloseHandle(slowCallbackDone_);
    }
  }

  // Connects `plugin` with a host whose set-variable callback holds the polling thread
  // for about 8 s, and unloads it while it does: FreeLibrary gives up on the thread
  // after its bound and leaves the module mapped.
  void PinByUnloadDuringASlowCallback(WinePlugin& plugin) {
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    plugin.WriteSettings(LoopbackSettings(sim_.port()));
    pinnedHost_.triggerKind = HostEvent::kSet;
    pinnedHost_.trigger = "pinwatchState";
    const HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    slowCallbackDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    pinnedHost_.action = [this, entered] {
      SetEvent(entered);
      Sleep(8000);
      SetEvent(slowCallbackDone_);
    };
    threadsBefore_ = ThreadCount();
    plugin.RegisterHost(&pinnedHost_, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_EQ(WaitForSingleObject(entered, kHangBoundMs), WAIT_OBJECT_0);
    CloseHandle(entered);
    module_ = plugin.module();
    const void* code = reinterpret_cast<const void*>(plugin.Proc("Connect"));
    plugin.Unload();
    ASSERT_TRUE(IsMapped(code)) << "the module was unmapped under a running callback";
  }

  PolledSim sim_{{"--inputs", "11010010"}};
  ActingHost pinnedHost_;
  HMODULE module_ = nullptr;
  HANDLE slowCallbackDone_ = nullptr;
  int threadsBefore_ = 0;
};

// One call of an export of the inert module, with the result it must give.
struct InertCall {
  const char* name;
  int (*call)(const loader::PluginExports&);
  int expected;  // what a failed call returns; 0 for those without a result
};

const InertCall kInertCalls[] = {
    {"Connect", [](const loader::PluginExports& e) { return e.Connect(); }, 1},
    {"Disconnect", [](const loader::PluginExports& e) { return e.Disconnect(); }, 0},
    {"ShowSettings", [](const loader::PluginExports& e) { return e.ShowSettings(nullptr); }, 0},
    {"GetPhoneSettings",
     [](const loader::PluginExports& e) {
       PhoneSettings settings{};
       settings.first = 7;
       return e.GetPhoneSettings(&settings) + (settings.first == 7 ? 0 : 100);
     },
     0},
    {"GetPhoneCapabilities",
     [](const loader::PluginExports& e) {
       PhoneCapabilities* record = nullptr;
       e.GetPhoneCapabilities(&record);
       return record == nullptr ? 0 : 100;
     },
     0},
    {"Ring", [](const loader::PluginExports& e) { return e.Ring(1); }, 0},
};

TEST_F(WinePinnedTest, ReloadedPinnedModuleIsInertAndAFailedAllocationEndsNothing) {
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(PinByUnloadDuringASlowCallback(plugin));

  const HMODULE again = LoadLibraryA(plugin.dllPath().c_str());
  ASSERT_EQ(again, module_) << "LoadLibrary did not return the pinned image";
  const loader::PluginExports exports = ExportsOf(again);
  ASSERT_NE(exports.SetCallbacks, nullptr);

  // The first allocation of SetCallbacks fails: the module must neither end the
  // process nor start anything, and says once what has become of it.
  HostRecorder host;
  {
    ModuleMallocFailure failure(again);
    ASSERT_TRUE(failure.hooked()) << "the module imports no malloc of msvcrt.dll";
    failure.FailNextOnThisThread();
    exports.SetCallbacks(&host, &HostRecorder::Log, nullptr, nullptr);
  }
  std::vector<std::string> calls = host.Calls();
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(SaysInert(calls[0])) << calls[0];
  EXPECT_EQ(calls[0].find("Internal error"), std::string::npos) << calls[0];

  // Every other export: its failure value at once, one line each, and nothing later.
  exports.SetSetVariableCallback(&HostRecorder::Set);
  for (const InertCall& row : kInertCalls) {
    SCOPED_TRACE(row.name);
    const std::size_t before = host.Calls().size();
    EXPECT_EQ(row.call(exports), row.expected);
    const std::vector<std::string> said = LinesFrom(host, before);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_TRUE(SaysInert(said[0])) << said[0];
    EXPECT_NE(said[0].find(row.name), std::string::npos) << said[0];
  }
  const std::size_t afterCalls = host.Calls().size();
  Sleep(kQuietWatchMs);
  EXPECT_EQ(host.Calls().size(), afterCalls)
      << ::testing::PrintToString(LinesFrom(host, afterCalls));
  FreeBounded(again);
}

TEST_F(WinePinnedTest, FreeLibraryOfTheReloadedPinnedModuleLeavesNoCallbackBehind) {
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(PinByUnloadDuringASlowCallback(plugin));
  // A host that reloads and reconnects, and unloads again, a few times over.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const HMODULE again = LoadLibraryA(plugin.dllPath().c_str());
    ASSERT_EQ(again, module_);
    const loader::PluginExports exports = ExportsOf(again);
    HostRecorder host;
    exports.SetCallbacks(&host, &HostRecorder::Log, nullptr, nullptr);
    exports.SetSetVariableCallback(&HostRecorder::Set);
    exports.SetClearVariableCallback(&HostRecorder::Clear);
    EXPECT_EQ(exports.Connect(), 1);
    FreeBounded(again);
    const std::size_t atUnload = host.Calls().size();
    Sleep(kQuietWatchMs);
    EXPECT_EQ(host.Calls().size(), atUnload) << "calls after FreeLibrary returned: "
                                             << ::testing::PrintToString(LinesFrom(host, atUnload));
  }
}

// FreeLibrary from one host thread while another is inside Connect, held there by its
// log callback: within the unload's 5 s bound the unload waits for the export and
// then ends the module as ever; beyond it, it leaves the module mapped and inert.
// Either way the export returns into mapped code, and, the host having let go, it
// starts no thread and reports that it did not (1). An exception that export throws
// after the pinned unload's static teardown is still caught at its boundary.
struct ExportHeldCase {
  const char* name;
  DWORD heldMs;
  bool mappedAfter;
  bool allocationFailsAfterwards;  // the export's next allocation, after the callback
};

void PrintTo(const ExportHeldCase& row, std::ostream* out) { *out << row.name; }

class WineUnloadDuringExportTest : public WinePinnedTest,
                                   public ::testing::WithParamInterface<ExportHeldCase> {};

struct HeldConnect {
  loader::PluginExports exports;
  int result = -1;
  ULONGLONG returnedAt = 0;
};

DWORD WINAPI RunConnect(LPVOID parameter) {
  auto* held = static_cast<HeldConnect*>(parameter);
  held->result = held->exports.Connect();
  held->returnedAt = GetTickCount64();
  return 0;
}

TEST_P(WineUnloadDuringExportTest, NeverUnmapsTheModuleUnderTheRunningExport) {
  const ExportHeldCase& row = GetParam();
  WinePlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  plugin.WriteSettings(LoopbackSettings(sim_.port()));
  ActingHost host;
  host.triggerKind = HostEvent::kLog;
  host.trigger = "Setting loaded";
  const HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::optional<ModuleMallocFailure> failure;
  if (row.allocationFailsAfterwards) {
    failure.emplace(plugin.module());
    ASSERT_TRUE(failure->hooked());
  }
  host.action = [&] {
    SetEvent(entered);
    Sleep(row.heldMs);
    if (failure) {
      failure->FailNextOnThisThread();
    }
  };
  plugin.RegisterHost(&host, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
  const int threadsBefore = ThreadCount();
  const void* code = reinterpret_cast<const void*>(plugin.Proc("Connect"));
  const HMODULE module = plugin.module();
  HeldConnect held;
  held.exports = ExportsOf(module);
  const HANDLE connecting = CreateThread(nullptr, 0, &RunConnect, &held, 0, nullptr);
  ASSERT_NE(connecting, nullptr);
  ASSERT_EQ(WaitForSingleObject(entered, kHangBoundMs), WAIT_OBJECT_0);

  const ULONGLONG unloadStart = GetTickCount64();
  plugin.Unload();
  const ULONGLONG unloadedAt = GetTickCount64();
  std::printf("FreeLibrary took %llu ms\n", unloadedAt - unloadStart);
  const std::size_t eventsAtUnload = host.recorder.Events().size();
  const bool mapped = IsMapped(code);
  if (WaitForSingleObject(connecting, kHangBoundMs) != WAIT_OBJECT_0) {
    FailHung("Connect held by its log callback");
  }
  CloseHandle(connecting);
  CloseHandle(entered);

  EXPECT_EQ(mapped, row.mappedAfter);
  EXPECT_EQ(held.result, 1);
  if (failure) {
    EXPECT_TRUE(failure->failed()) << "the export allocated nothing after its callback";
  }
  if (!row.mappedAfter) {
    EXPECT_LE(held.returnedAt, unloadedAt) << "FreeLibrary returned before the export did";
  }
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore)
      << "a polling thread runs on after the unload";
  Sleep(kQuietWatchMs);
  EXPECT_EQ(host.recorder.Events().size(), eventsAtUnload)
      << ::testing::PrintToString(LinesFrom(host.recorder, eventsAtUnload));
}

INSTANTIATE_TEST_SUITE_P(
    HeldConnect, WineUnloadDuringExportTest,
    ::testing::Values(ExportHeldCase{"WithinTheBound", 2000, false, false},
                      ExportHeldCase{"BeyondTheBound", 8000, true, false},
                      ExportHeldCase{"BeyondTheBoundThenThrowing", 8000, true, true}),
    [](const ::testing::TestParamInfo<ExportHeldCase>& row) { return row.param.name; });

}  // namespace
}  // namespace pinwatch::test
