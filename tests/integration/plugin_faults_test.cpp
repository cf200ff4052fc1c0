// The module misbehaving, seen through the plugin's exports: every pe08-sim fault
// mode ends in its own log line, no state for a broken reply, and a prompt
// Disconnect. Plus many Connect/Disconnect cycles without growth of threads, file
// descriptors or memory.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/loaded_plugin.h"
#include "support/sim_process.h"

namespace pinwatch::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

struct FaultCase {
  const char* name;
  std::vector<std::string> simArgs;
  const char* awaitedLog;  // a line that shows the poll has run its course
  bool expectState;        // whether the reply still yields the input byte
};

// Rows print as their names in test listings.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class PluginFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (!InLoopbackOnlyNamespace()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
    ASSERT_TRUE(plugin.loaded());
    plugin.RegisterHost(host);
  }
  LoadedPlugin plugin{PINWATCH_MODULE_PATH};
  HostRecorder host;
};

TEST_P(PluginFaultTest, PollEndsInItsLogLineAndDisconnectIsPrompt) {
  const FaultCase& c = GetParam();
  std::vector<std::string> args = {"--inputs", "11010010"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  SimProcess sim(PE08_SIM_PATH, args);
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings("[Device]\nAddress=127.0.0.1\nPort=" + std::to_string(sim.port()) + "\n");

  ASSERT_EQ(plugin.Connect(), 0);
  // The reply bounds end any exchange within about 5 s, a connect within 3 s.
  const bool awaited = host.WaitForLog(c.awaitedLog, seconds(20));
  const auto start = Clock::now();
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_LT(Clock::now() - start, seconds(2)) << "Disconnect waited on the module";
  ASSERT_TRUE(awaited) << "no \"" << c.awaitedLog << "\" in "
                       << ::testing::PrintToString(host.LogLines());

  const std::vector<HostEvent> events = host.Events();
  const bool gotState = std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
    return e.kind == HostEvent::kSet && e.name == "pinwatchState" && e.text == "210";
  });
  EXPECT_EQ(gotState, c.expectState);
  const bool gotOtherState = std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
    return e.kind == HostEvent::kSet && e.name == "pinwatchState" && e.text != "210";
  });
  EXPECT_FALSE(gotOtherState) << "a wrong input byte was published";
  EXPECT_EQ(host.LogLines().back(), "<Pinwatch.so> Device: ka thread terminated\n");
}

INSTANTIATE_TEST_SUITE_P(
    SimulatorFaults, PluginFaultTest,
    ::testing::Values(
        FaultCase{"Refuse", {"--fault", "refuse"}, "Connection failed, WSA error 111", false},
        FaultCase{"BlackHole", {"--fault", "blackhole"}, "Connection failed, WSA error 110", false},
        FaultCase{"Silent", {"--fault", "silent"}, "RX: no reply within 3 s", false},
        FaultCase{
            "Drip", {"--fault", "drip", "--drip-ms", "200"}, "RX: <in> state not found", false},
        FaultCase{"NoTag", {"--fault", "notag"}, "RX: <in> state not found", false},
        FaultCase{"Garbage", {"--fault", "garbage"}, "RX: <in> state not found", false},
        FaultCase{"Oversize", {"--fault", "oversize"}, "RX: <in> state not found", false},
        FaultCase{"ResetMidReply", {"--fault", "reset"}, "RX: <in> state not found", false},
        FaultCase{"ResetInsideTheDigits",
                  {"--fault", "reset-in-digits"},
                  "RX: reply ended inside the <in> digits, no state",
                  false},
        FaultCase{"StallInsideTheDigits",
                  {"--fault", "stall-in-digits"},
                  "RX: reply ended inside the <in> digits, no state",
                  false},
        FaultCase{"Fragments", {"--fault", "fragments"}, "Value: 210", true},
        FaultCase{"CloseBeforeReply",
                  {"--fault", "close-before-reply"},
                  "RX: connection closed without a reply",
                  false}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

std::size_t CountEntries(const char* directory) {
  std::size_t count = 0;
  if (DIR* dir = opendir(directory)) {
    while (readdir(dir) != nullptr) {
      ++count;
    }
    closedir(dir);
  }
  return count;
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer makes each thread start costly; races show in far fewer cycles.
constexpr int kSoakCycles = 100;
#else
constexpr int kSoakCycles = 1000;
#endif

TEST(PluginSoak, ThousandConnectDisconnectCyclesLeakNothing) {
  if (!InLoopbackOnlyNamespace()) {
    GTEST_SKIP() << "not inside a loopback-only network namespace";
  }
  LoadedPlugin plugin(PINWATCH_MODULE_PATH);
  ASSERT_TRUE(plugin.loaded());
  // Count log lines without keeping them: a recorder would grow by itself.
  struct Counter {
    static void PINWATCH_CALL Log(void* cookie, const char*) {
      ++*static_cast<std::atomic<long>*>(cookie);
    }
  };
  std::atomic<long> lines{0};
  plugin.SetCallbacks(&lines, &Counter::Log, nullptr, nullptr);
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings("[Device]\nAddress=127.0.0.1\nPort=" + std::to_string(sim.port()) + "\n");

  const auto cycle = [&] {
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_EQ(plugin.Disconnect(), 0);
  };
  for (int i = 0; i < 50; ++i) {
    cycle();  // warm up: first-use allocations of the C library and the loader
  }
  const std::size_t threads = CountEntries("/proc/self/task");
  const std::size_t descriptors = CountEntries("/proc/self/fd");
  const long resident = ResidentKilobytes();
  for (int i = 0; i < kSoakCycles; ++i) {
    cycle();
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Generous: a leak of even a few hundred bytes per cycle shows well above it.
  // (Sanitizers hold freed memory back on purpose; LeakSanitizer covers them.)
  EXPECT_LT(ResidentKilobytes() - resident, 1024) << "resident memory grew";
#else
  (void)resident;
#endif
  // "Setting loaded", the thread's start and exit, and Disconnect's four lines; a
  // cycle that got to poll before Disconnect logs more.
  EXPECT_GE(lines.load(), (50 + kSoakCycles) * 7L) << "each cycle logs its start and stop";
}

}  // namespace
}  // namespace pinwatch::testing
