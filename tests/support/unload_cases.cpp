// The unload cases of unload_cases.h, one body each for both loaders.
#include "support/unload_cases.h"

#include <chrono>
#include <thread>

#include "support/acting_host.h"
#include "support/hang_guard.h"
#include "support/module_setup.h"
#include "support/process_census.h"

namespace pinwatch::test {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kDrippingReply = {"--inputs", "11010010",  "--fault",
                                                 "drip",     "--drip-ms", "5"};

void ConnectToSimulator(LoadedPlugin& plugin, HostRecorder& host, int simPort) {
  ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
  plugin.WriteSettings(LoopbackSettings(simPort));
  plugin.RegisterHost(host);
  ASSERT_EQ(plugin.Connect(), 0);
}

// The unload returns promptly: it must not wait for the polling thread where the
// system's loader holds its lock, which that thread's end needs. No host callback
// follows it, nothing of the module stays mapped, and the process goes on and loads
// the module afresh.
TEST_F(UnloadTest, MidPollReturnsPromptlyAndTheModuleLoadsAndPollsAgain) {
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForLog("Connected to device", seconds(15)));
  ASSERT_FALSE(HasSet(host.Events(), "pinwatchState", "210")) << "the poll ended too soon";

  const ModuleMark module{plugin.modulePath(), plugin.handle()};
  const auto start = Clock::now();
  // Only a hung unload comes near the bound; the test then ends the process.
  RunBounded("the unload of a polling module", seconds(20), [&] { plugin.Unload(); });
  EXPECT_LT(Clock::now() - start, seconds(2));
  const std::size_t eventsAtUnload = host.Events().size();
  EXPECT_FALSE(IsMapped(module)) << "the unload left the module mapped";
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(host.Events().size(), eventsAtUnload)
      << "calls after the unload: " << ::testing::PrintToString(CallsFrom(host, eventsAtUnload));

  // The process goes on, and a fresh load of the module polls as ever.
  HostRecorder again;
  LoadedPlugin fresh(BuiltModulePath());
  ASSERT_NO_FATAL_FAILURE(ConnectToSimulator(fresh, again, polledSim->port()));
  const bool polled = again.WaitUntil(
      [](const std::vector<HostEvent>& events) { return HasSet(events, "pinwatchState", "210"); },
      seconds(15));
  EXPECT_EQ(fresh.Disconnect(), 0);
  EXPECT_TRUE(polled) << ::testing::PrintToString(again.Calls());
}

}  // namespace pinwatch::test
