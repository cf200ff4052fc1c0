// ModuleCheck natively: one poll of pe08-sim through a copy of the built plugin, in
// the loopback-only namespace of the test's launcher. The user's plugin file is
// copied, never loaded itself, and nothing is left in its folder.
#include "settings_window/module_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/module_setup.h"

namespace pinwatch::settings_window {
namespace {

using test::PolledSim;

class ModuleCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::SocketsStayOnLoopback()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
  }

  CheckRequest RequestFor(int port) const {
    return {test::BuiltModulePath(), test::kLoopbackAddress, port, 10000};
  }
};

TEST_F(ModuleCheckTest, AnsweredPollBringsTheStateAndItsVariable) {
  PolledSim sim({"--inputs", "10000001"});
  ASSERT_TRUE(sim.running()) << sim.problem();
  ModuleCheck check;
  const CheckResult result = check.Run(RequestFor(sim.port()));
  ASSERT_EQ(result.kind, CheckResult::Kind::kAnswered) << result.failureLine << result.problem;
  EXPECT_EQ(result.state, 129);
  EXPECT_EQ(result.stateVariable, "pinwatchState");
}

TEST_F(ModuleCheckTest, FailedPollBringsTheLineThatEndedIt) {
  PolledSim sim({"--inputs", "10000001", "--fault", "notag"});
  ASSERT_TRUE(sim.running()) << sim.problem();
  ModuleCheck check;
  const CheckResult result = check.Run(RequestFor(sim.port()));
  EXPECT_EQ(result.kind, CheckResult::Kind::kFailed);
  EXPECT_EQ(result.failureLine, "RX: <in> state not found");
}

TEST_F(ModuleCheckTest, CancelEndsACheckOfASilentModule) {
  PolledSim sim({"--inputs", "10000001", "--fault", "silent"});
  ASSERT_TRUE(sim.running()) << sim.problem();
  ModuleCheck check;
  CheckResult result;
  std::thread run([&] { result = check.Run(RequestFor(sim.port())); });
  // Cancelled before or during the poll, the check ends without waiting for it.
  check.Cancel();
  run.join();
  EXPECT_EQ(result.kind, CheckResult::Kind::kCancelled) << result.failureLine;
}

TEST_F(ModuleCheckTest, APluginThatCannotBeLoadedIsSaidSo) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string notAPlugin = (folder / "pinwatch-not-a-plugin.so").string();
  {
    std::FILE* file = std::fopen(notAPlugin.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a library", file);
    std::fclose(file);
  }
  ModuleCheck check;
  const CheckResult result = check.Run({notAPlugin, test::kLoopbackAddress, 1, 10000});
  std::filesystem::remove(notAPlugin);
  EXPECT_EQ(result.kind, CheckResult::Kind::kNotLoaded);
  EXPECT_EQ(result.problem.rfind("The plugin cannot be loaded: ", 0), 0u) << result.problem;
}

}  // namespace
}  // namespace pinwatch::settings_window
