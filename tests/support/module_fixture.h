// ModuleFixture: the one SetUp of the module tests, natively and under Wine. The
// test is skipped unless the module's sockets stay on loopback (its default address
// must never be reached); a private copy of the built module is loaded with all 16
// exports; with simulator arguments, the simulator it polls runs and the settings
// file points at it on 127.0.0.1 (LoopbackSettings); and `host` is registered in
// the host's usual order.
//
//   class PollTest : public ModuleFixture<> {
//    protected:
//     PollTest() : ModuleFixture({{"--inputs", "11010010"}}) {}
//   };
//
// `Base` is ::testing::Test or a ::testing::TestWithParam; `Plugin` is LoadedPlugin
// or a view of it (WinePlugin).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/hang_guard.h"
#include "support/host_recorder.h"
#include "support/loaded_plugin.h"
#include "support/module_setup.h"

namespace pinwatch::test {

struct ModuleStart {
  // The simulator to poll; none when empty (the test starts its own, or none).
  std::vector<std::string> simArgs;
  // Register `host` in SetUp; off for a test that registers a host of its own.
  bool registerHost = true;
  // Point the settings file at the simulator in SetUp; off for a test that writes
  // each file itself (from LoopbackSettings, before any Connect).
  bool seedSettings = true;
  // The file name of the module's copy; the built module's when empty.
  std::string moduleName{};
  // The test may leave the module behind, abandoned by its unload: what it allocates
  // from its load on is kept out of the leak check.
  bool mayBeAbandoned = false;
  // Load the quick-tick build of the module (QuickTickModulePath) instead.
  bool quickTicks = false;
};

// `start` with the quick-tick build of the module.
inline ModuleStart WithQuickTicks(ModuleStart start) {
  start.quickTicks = true;
  return start;
}

template <typename Base = ::testing::Test, typename Plugin = LoadedPlugin>
class ModuleFixture : public Base {
 protected:
  explicit ModuleFixture(ModuleStart start = {})
      : start_(std::move(start)),
        leakCheckKept_(KeepFromTheLeakCheckIf(start_.mayBeAbandoned)),
        plugin(start_.quickTicks ? QuickTickModulePath() : BuiltModulePath(), start_.moduleName) {}

  void SetUp() override {
    if (!SocketsStayOnLoopback()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    if (!start_.simArgs.empty()) {
      polledSim = std::make_unique<PolledSim>(start_.simArgs);
      ASSERT_TRUE(polledSim->running()) << polledSim->problem();
      if (start_.seedSettings) {
        SeedSettings();
      }
    }
    if (start_.registerHost) {
      plugin.RegisterHost(host);
    }
  }

  // Points the settings file at the simulator again, with `moreLines` after the
  // address.
  void SeedSettings(const std::string& moreLines = "") const {
    plugin.WriteSettings(LoopbackSettings(polledSim->port(), moreLines));
  }

 private:
  static bool KeepFromTheLeakCheckIf(bool abandoned) {
    if (abandoned) {
      KeepWhatAnAbandonedModuleHoldsFromTheLeakCheck();
    }
    return abandoned;
  }
  // Both before the module: they decide how it loads.
  ModuleStart start_;
  [[maybe_unused]] bool leakCheckKept_;

 protected:
  Plugin plugin;
  HostRecorder host;
  std::unique_ptr<PolledSim> polledSim;  // with simulator arguments only
};

}  // namespace pinwatch::test
