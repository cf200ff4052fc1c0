// Unloading the module while it polls, as a host does that skips Disconnect, one
// body for both loaders: Pinwatch.so (tests/integration/plugin_unload_test.cpp) and
// Pinwatch.dll under Wine (tests/wine/wine_unload_test.cpp). The cases are in
// unload_cases.cpp, compiled into both test programs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/loaded_plugin.h"
#include "support/module_fixture.h"

namespace pinwatch::test {

// A reply that trickles in over about 1.5 s, so that an unload can come in its middle.
extern const std::vector<std::string> kDrippingReply;

// Registers `host`, points the freshly loaded `plugin` at the simulator on `simPort`
// (never Connect with default settings) and connects.
void ConnectToSimulator(LoadedPlugin& plugin, HostRecorder& host, int simPort);

class UnloadTest : public ModuleFixture<> {
 protected:
  UnloadTest() : ModuleFixture({kDrippingReply}) {}
};

}  // namespace pinwatch::test
