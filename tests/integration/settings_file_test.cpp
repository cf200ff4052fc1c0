// The settings file through the module's exports: what Connect reads from it and
// what Disconnect leaves in it, with Pinwatch.so loaded like the host loads it and
// pe08-sim on loopback as the module.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/loaded_plugin.h"
#include "support/sim_process.h"

namespace pinwatch::testing {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const std::string kPrefix = "<Pinwatch.so> ";

std::string SettingsFor(const std::string& address, int port) {
  return "[Device]\r\nAddress=" + address + "\r\nPort=" + std::to_string(port) + "\r\n";
}

bool HasSet(const std::vector<HostEvent>& events, const std::string& name,
            const std::string& value) {
  return std::any_of(events.begin(), events.end(), [&](const HostEvent& e) {
    return e.kind == HostEvent::kSet && e.name == name && e.text == value;
  });
}

class SettingsFileModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default address must never be reachable: refuse to run outside the
    // loopback-only namespace that the test launcher makes.
    if (!InLoopbackOnlyNamespace()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    plugin.RegisterHost(host);
  }

  // Connects and waits until the module's inputs arrive as `state`.
  void ConnectAndWaitFor(const std::string& state) {
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(host.WaitUntil(
        [&](const std::vector<HostEvent>& e) { return HasSet(e, "pinwatchState", state); },
        seconds(10)))
        << ::testing::PrintToString(host.Calls());
  }

  static std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static void Store(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  LoadedPlugin plugin{PINWATCH_MODULE_PATH};
  HostRecorder host;
};

TEST_F(SettingsFileModuleTest, DisconnectNeitherFollowsAPlantedLinkNorChangesTheMode) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(SettingsFor("127.0.0.1", sim.port()));
  ASSERT_EQ(chmod(plugin.settingsPath().c_str(), 0600), 0);
  const std::string victim = plugin.folder() + "/victim.txt";
  const std::string victimText = "not the plugin's to write\n";
  Store(victim, victimText);
  std::filesystem::create_symlink(victim, plugin.settingsPath() + ".tmp");

  ConnectAndWaitFor("1");
  ASSERT_EQ(plugin.Disconnect(), 0);

  EXPECT_EQ(Bytes(victim), victimText);
  EXPECT_FALSE(std::filesystem::is_symlink(plugin.settingsPath()));
  struct stat status {};
  ASSERT_EQ(stat(plugin.settingsPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
}

}  // namespace
}  // namespace pinwatch::testing
