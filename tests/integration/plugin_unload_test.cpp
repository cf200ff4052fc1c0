// Unloading the module while it polls, natively: the case both loaders share
// (support/unload_cases.h), and those of Pinwatch.so alone. dlclose waits for a host
// callback the polling thread is in and calls the host no more. And dlclose while
// another host thread is inside an export: it waits for the export, at most 5 s, and
// then keeps the module mapped and inert rather than unmap it under that export.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/acting_host.h"
#include "support/hang_guard.h"
#include "support/module_fixture.h"
#include "support/process_census.h"
#include "support/unload_cases.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// How long the process runs on after the unload, watching for a late callback.
constexpr auto kQuietWatch = seconds(1);

// The host's set-variable callback of the test below holds its first call until the
// test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  bool left = false;  // the held call is on its way back to the module
};
Gate* heldCallGate = nullptr;

int PINWATCH_CALL HoldingSet(void* cookie, const char* name, const char* value) {
  const int result = HostRecorder::Set(cookie, name, value);
  Gate& gate = *heldCallGate;
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (!gate.entered) {
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&] { return gate.open; });
    gate.left = true;
  }
  return result;
}

class HeldCallbackUnloadTest : public ModuleFixture<> {
 protected:
  HeldCallbackUnloadTest() : ModuleFixture({{"--inputs", "11010010"}}) {}
};

TEST_F(HeldCallbackUnloadTest, UnloadDuringAHostCallbackWaitsForItAndThenCallsTheHostNoMore) {
  Gate gate;
  heldCallGate = &gate;
  plugin.SetSetVariableCallback(&HoldingSet);
  ASSERT_EQ(plugin.Connect(), 0);
  {
    // The first poll's state: the polling thread now sits in the host's callback.
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, seconds(10), [&] { return gate.entered; }));
  }
  const std::size_t eventsAtUnload = host.Events().size();

  // Opened while the unload is under way: the callback returns into the module then.
  std::thread opener([&gate] {
    std::this_thread::sleep_for(milliseconds(300));
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
  });
  plugin.Unload();
  bool left = false;
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    left = gate.left;
  }
  std::this_thread::sleep_for(kQuietWatch);
  opener.join();
  heldCallGate = nullptr;

  EXPECT_TRUE(left) << "the unload returned while the host's callback still held the thread";
  EXPECT_EQ(host.Events().size(), eventsAtUnload)
      << "calls once the unload had begun: "
      << ::testing::PrintToString(CallsFrom(host, eventsAtUnload));
}

// dlclose from one host thread while another is inside Connect, held there by its
// log callback: within the 5 s bound the unload waits for the export and then ends
// the module as ever; beyond it, the module stays mapped and inert, and its exports,
// called through the pointers the host kept, refuse at once with one line each.
struct ExportHeldCase {
  const char* name;
  milliseconds held;
  bool mappedAfter;
  // The module's file name: one longer than a short string's inline room gives the
  // log prefix memory of its own, which the export still logs with after the unload.
  const char* moduleName;
};

void PrintTo(const ExportHeldCase& row, std::ostream* out) { *out << row.name; }

// The module under the row's file name; the host registers in the test.
class PluginUnloadDuringExportTest
    : public ModuleFixture<::testing::TestWithParam<ExportHeldCase>> {
 protected:
  PluginUnloadDuringExportTest()
      : ModuleFixture({{"--inputs", "11010010"},
                       /*registerHost=*/false,
                       /*seedSettings=*/true,
                       GetParam().moduleName,
                       GetParam().mappedAfter}) {}
};

// The log callback of the test below: records, and holds the first "Setting loaded"
// for the row's time.
struct HoldingLog {
  HostRecorder recorder;
  milliseconds held{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;

  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* self = static_cast<HoldingLog*>(cookie);
    HostRecorder::Log(&self->recorder, text);
    if (std::string(text).find("Setting loaded") == std::string::npos) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->entered) {
        return;
      }
      self->entered = true;
    }
    self->changed.notify_all();
    std::this_thread::sleep_for(self->held);
  }
};

TEST_P(PluginUnloadDuringExportTest, NeverUnmapsTheModuleUnderTheRunningExport) {
  const ExportHeldCase& row = GetParam();
  HoldingLog holding;
  holding.held = row.held;
  const ModuleMark module{plugin.modulePath(), plugin.handle()};
  plugin.RegisterHost(&holding, &HoldingLog::Log, &HostRecorder::Set, &HostRecorder::Clear);
  const loader::PluginExports kept = plugin;  // what a careless host keeps
  const int threadsBefore = BaselineThreadCount();

  int result = -1;
  auto returnedAt = Clock::now();
  std::thread connecting([&] {
    if (row.mappedAfter) {
      KeepWhatAnAbandonedModuleHoldsFromTheLeakCheck();
    }
    result = kept.Connect();
    returnedAt = Clock::now();
  });
  {
    std::unique_lock<std::mutex> lock(holding.mutex);
    ASSERT_TRUE(holding.changed.wait_for(lock, seconds(10), [&] { return holding.entered; }));
  }
  plugin.Unload();
  const auto unloadedAt = Clock::now();
  const bool mapped = IsMapped(module);
  connecting.join();

  EXPECT_EQ(mapped, row.mappedAfter);
  // The host let go while it ran: no thread started.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(5)), threadsBefore);
  if (!row.mappedAfter) {
    EXPECT_LE(returnedAt, unloadedAt) << "dlclose returned before the export did";
    return;
  }
  // The inert module, through the kept pointers: refusals, one line each.
  HostRecorder later;
  kept.SetCallbacks(&later, &HostRecorder::Log, nullptr, nullptr);
  EXPECT_EQ(kept.Connect(), 1);
  EXPECT_EQ(kept.Disconnect(), 0);
  PhoneSettings settings{};
  EXPECT_EQ(kept.GetPhoneSettings(&settings), 0);
  const std::vector<std::string> lines = later.LogLines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  const char* names[] = {"SetCallbacks", "Connect", "Disconnect", "GetPhoneSettings"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "<" + std::string(row.moduleName) + "> " + names[i] +
                            " not done: the module was unloaded while busy and stays inert "
                            "until the process ends; restart the host to use it again\n");
  }
  EXPECT_EQ(WaitForThreadCount(threadsBefore, seconds(2)), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    HeldConnect, PluginUnloadDuringExportTest,
    ::testing::Values(ExportHeldCase{"WithinTheBound", milliseconds(2000), false, "Pinwatch.so"},
                      ExportHeldCase{"BeyondTheBound", milliseconds(8000), true, "Pinwatch.so"},
                      ExportHeldCase{"BeyondTheBoundWithALongModuleName", milliseconds(8000), true,
                                     "PinwatchFrontDoorContacts.so"}),
    [](const ::testing::TestParamInfo<ExportHeldCase>& row) { return row.param.name; });

}  // namespace
}  // namespace pinwatch::test
