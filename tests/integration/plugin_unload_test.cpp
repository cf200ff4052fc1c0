// Unloading the module while it polls, as a host does that skips Disconnect: dlclose
// returns promptly, waits for a host callback the polling thread is in, calls the
// host no more, and leaves nothing of the module mapped or running; the process goes
// on and loads the module afresh. And dlclose while another host thread is inside an
// export: it waits for the export, at most 5 s, and then keeps the module mapped and
// inert rather than unmap it under that export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_plugin.h"
#include "support/module_setup.h"
#include "support/process_census.h"
#include "support/sim_process.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The unload takes milliseconds; only a hang reaches this.
constexpr auto kHangBound = seconds(2);
// How long the process runs on after the unload, watching for a late callback.
constexpr auto kQuietWatch = seconds(1);

// Registers the host (with `set` as its set-variable callback), points the freshly
// loaded module at the simulator and connects.
void ConnectToSimulator(LoadedPlugin& plugin, HostRecorder& host, const SimProcess& sim,
                        SetVariableCallback set = &HostRecorder::Set) {
  ASSERT_TRUE(plugin.loaded());
  plugin.RegisterHost(host);
  plugin.SetSetVariableCallback(set);
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ASSERT_EQ(plugin.Connect(), 0);
}

// The host calls recorded from index `from` on, as text.
std::vector<std::string> CallsFrom(const HostRecorder& host, std::size_t from) {
  std::vector<std::string> calls = host.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(from));
  return calls;
}

class PluginUnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SocketsStayOnLoopback()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
  }
};

TEST_F(PluginUnloadTest, DlcloseMidPollReturnsPromptlyAndNothingOfTheModuleRunsAfterwards) {
  // The reply trickles in over about half a second: the unload comes in its middle.
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "11010010", "--fault", "drip", "--drip-ms", "2"});
  ASSERT_TRUE(sim.running());
  {
    HostRecorder host;
    LoadedPlugin plugin(PINWATCH_MODULE_PATH);
    const std::string copy = plugin.folder() + "/Pinwatch.so";
    ASSERT_NO_FATAL_FAILURE(ConnectToSimulator(plugin, host, sim));
    ASSERT_TRUE(host.WaitForLog("Connected to device", seconds(10)));
    ASSERT_FALSE(HasSet(host.Events(), "pinwatchState", "210")) << "the poll ended too soon";

    const auto start = Clock::now();
    plugin.Unload();
    EXPECT_LT(Clock::now() - start, kHangBound);
    const std::size_t eventsAtUnload = host.Events().size();
    EXPECT_FALSE(IsMapped(copy)) << "dlclose left the module mapped";

    std::this_thread::sleep_for(kQuietWatch);
    EXPECT_EQ(host.Events().size(), eventsAtUnload)
        << "calls after the unload: " << ::testing::PrintToString(CallsFrom(host, eventsAtUnload));
  }

  // The process goes on, and a fresh load of the module polls as ever.
  HostRecorder host;
  LoadedPlugin plugin(PINWATCH_MODULE_PATH);
  ASSERT_NO_FATAL_FAILURE(ConnectToSimulator(plugin, host, sim));
  const bool polled = host.WaitUntil(
      [](const std::vector<HostEvent>& events) { return HasSet(events, "pinwatchState", "210"); },
      seconds(10));
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_TRUE(polled) << ::testing::PrintToString(host.Calls());
}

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

TEST_F(PluginUnloadTest, UnloadDuringAHostCallbackWaitsForItAndThenCallsTheHostNoMore) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "11010010"});
  ASSERT_TRUE(sim.running());
  Gate gate;
  heldCallGate = &gate;
  HostRecorder host;
  LoadedPlugin plugin(PINWATCH_MODULE_PATH);
  ASSERT_NO_FATAL_FAILURE(ConnectToSimulator(plugin, host, sim, &HoldingSet));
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

// `module` copied under `name` into a folder of its own, removed with the object.
class RenamedModule {
 public:
  RenamedModule(const std::string& module, const std::string& name)
      : folder_(std::filesystem::temp_directory_path() /
                ("pinwatch-renamed-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / name).string();
    std::filesystem::copy_file(module, path_, std::filesystem::copy_options::overwrite_existing);
  }
  ~RenamedModule() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RenamedModule(const RenamedModule&) = delete;
  RenamedModule& operator=(const RenamedModule&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// LeakSanitizer's switch, present only in its builds.
extern "C" void __lsan_disable() __attribute__((weak));

// A plugin the unload had to leave behind keeps what it allocated for good, in
// storage of a module the loader no longer lists: allocations of the calling thread
// from here on are kept out of the leak check.
void KeepWhatTheAbandonedPluginHoldsFromTheLeakCheck(bool abandoned) {
  if (abandoned && &__lsan_disable != nullptr) {
    __lsan_disable();
  }
}

void PrintTo(const ExportHeldCase& row, std::ostream* out) { *out << row.name; }

class PluginUnloadDuringExportTest : public PluginUnloadTest,
                                     public ::testing::WithParamInterface<ExportHeldCase> {};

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
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "11010010"});
  ASSERT_TRUE(sim.running());
  HoldingLog host;
  host.held = row.held;
  KeepWhatTheAbandonedPluginHoldsFromTheLeakCheck(row.mappedAfter);
  const RenamedModule module(PINWATCH_MODULE_PATH, row.moduleName);
  LoadedPlugin plugin(module.path());
  ASSERT_TRUE(plugin.loaded());
  const std::string copy = plugin.modulePath();
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  plugin.RegisterHost(&host, &HoldingLog::Log, &HostRecorder::Set, &HostRecorder::Clear);
  const loader::PluginExports kept = plugin;  // what a careless host keeps
  // A sanitizer's helper thread starts with the process's first new thread: this
  // one, so that the count below holds it already.
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();

  int result = -1;
  auto returnedAt = Clock::now();
  std::thread connecting([&] {
    KeepWhatTheAbandonedPluginHoldsFromTheLeakCheck(row.mappedAfter);
    result = kept.Connect();
    returnedAt = Clock::now();
  });
  {
    std::unique_lock<std::mutex> lock(host.mutex);
    ASSERT_TRUE(host.changed.wait_for(lock, seconds(10), [&] { return host.entered; }));
  }
  plugin.Unload();
  const auto unloadedAt = Clock::now();
  const bool mapped = IsMapped(copy);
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
