// The module misbehaving, seen through the plugin's exports: every pe08-sim fault
// mode of the shared fault matrix ends in its own log line, no state for a broken
// reply, the next poll a period later and a prompt Disconnect (the Wine tests poll
// the same table through Pinwatch.dll). Plus many Connect/Disconnect cycles without
// growth of threads, file descriptors or memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/fault_matrix.h"
#include "support/loaded_plugin.h"
#include "support/module_fixture.h"
#include "support/process_census.h"
#include "support/sim_process.h"

namespace pinwatch::test {
namespace {

// The poll registers the host itself.
class PluginFaultTest : public ModuleFixture<::testing::TestWithParam<SimFaultRow>> {
 protected:
  PluginFaultTest() : ModuleFixture({{}, false}) {}
};

TEST_P(PluginFaultTest, PollEndsInItsLogLineNextPollOnTimeDisconnectPrompt) {
  const SimFaultRow& row = GetParam();
  std::vector<std::string> args = {"--inputs", kFaultSimInputs};
  args.insert(args.end(), row.simArgs.begin(), row.simArgs.end());
  SimProcess sim(PE08_SIM_PATH, args);
  ASSERT_TRUE(sim.running());
  FaultPoll poll(row, plugin, host, sim.port());
  poll.Finish();
  poll.Check();
}

INSTANTIATE_TEST_SUITE_P(SimulatorFaults, PluginFaultTest, ::testing::ValuesIn(SimFaultRows()),
                         [](const ::testing::TestParamInfo<SimFaultRow>& row) {
                           return std::string(row.param.name);
                         });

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
  if (!SocketsStayOnLoopback()) {
    GTEST_SKIP() << "not inside a loopback-only network namespace";
  }
  LoadedPlugin plugin(BuiltModulePath());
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
  plugin.WriteSettings(LoopbackSettings(sim.port()));

  const auto cycle = [&] {
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_EQ(plugin.Disconnect(), 0);
  };
  for (int i = 0; i < 50; ++i) {
    cycle();  // warm up: first-use allocations of the C library and the loader
  }
  const int threads = ThreadCount();
  const int descriptors = OpenDescriptors();
  const long resident = ResidentKilobytes();
  for (int i = 0; i < kSoakCycles; ++i) {
    cycle();
  }
  EXPECT_EQ(WaitForThreadCount(threads, std::chrono::seconds(5)), threads);
  EXPECT_EQ(OpenDescriptors(), descriptors);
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
}  // namespace pinwatch::test
