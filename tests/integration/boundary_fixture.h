// BoundaryTest: a freshly loaded Pinwatch.so, registered with a recording host and
// set up to poll a pe08-sim on loopback, for the tests of what a careless host may do
// to the module's exports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/loaded_plugin.h"
#include "support/sim_process.h"

namespace pinwatch::testing {

class BoundaryTest : public ::testing::Test {
 protected:
  static constexpr const char* kPrefix = "<Pinwatch.so> ";

  void SetUp() override {
    // The default address must never be reachable: refuse to run outside the
    // loopback-only namespace that the test launcher makes.
    if (!InLoopbackOnlyNamespace()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    ASSERT_TRUE(sim.running());
    SeedSettings();
    plugin.RegisterHost(host);
  }

  // Points the settings file at the simulator.
  void SeedSettings() const {
    plugin.WriteSettings("[Device]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(sim.port()) +
                         "\r\n");
  }

  // How many log lines read prefix + `text` + "\n".
  int CountLog(const std::string& text) const {
    const std::vector<std::string> lines = host.LogLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), kPrefix + text + "\n"));
  }

  LoadedPlugin plugin{PINWATCH_MODULE_PATH};
  HostRecorder host;
  SimProcess sim{PE08_SIM_PATH, {"--inputs", "11010010"}};
};

}  // namespace pinwatch::testing
