// Pinwatch.dll under Wine polling pe08-sim on loopback. The launcher starts the
// simulator and passes its port in PE08_SIM_PORT; the whole Wine run sits in a
// loopback-only network namespace.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "wine/wine_plugin.h"

namespace pinwatch::testing {
namespace {

class WinePollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("PE08_SIM_PORT");
    ASSERT_NE(port, nullptr) << "run through the simulator launcher";
    simPort = port;
    ASSERT_NE(plugin.module(), nullptr);
    // Never Connect with default settings: point the plugin at the simulator first.
    plugin.WriteSettings("[Device]\r\nAddress=127.0.0.1\r\nPort=" + simPort + "\r\n");
    plugin.Export<SetCallbacksFn>("SetCallbacks")(&host, &WineHost::Log, nullptr, nullptr);
    plugin.Export<SetSetVariableCallbackFn>("SetSetVariableCallback")(&WineHost::Set);
    plugin.Export<SetClearVariableCallbackFn>("SetClearVariableCallback")(&WineHost::Clear);
  }

  WinePlugin plugin;
  WineHost host;
  std::string simPort;
};

TEST_F(WinePollTest, OnePollSetsBothVariablesAndDisconnectSavesBesideTheModule) {
  ASSERT_EQ(plugin.Export<ConnectFn>("Connect")(), 0);
  const bool linked = host.WaitFor("set pinwatchConn=1", 15000);
  EXPECT_EQ(plugin.Export<DisconnectFn>("Disconnect")(), 0);
  ASSERT_TRUE(linked) << ::testing::PrintToString(host.Calls());

  const std::vector<std::string> calls = host.Calls();
  const std::string prefix = "log <Pinwatch.dll> ";
  EXPECT_NE(std::find(calls.begin(), calls.end(), prefix + "Setting loaded\n"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      prefix + "Device: Connect to 127.0.0.1:" + simPort + "\n"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set pinwatchState=210"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), prefix + "Value: 210\n\n"), calls.end());
  EXPECT_EQ(calls.back(), prefix + "Device: ka thread terminated\n");
  for (void* cookie : host.cookies) {
    EXPECT_EQ(cookie, &host);
  }

  const std::string saved = plugin.ReadSettings();
  EXPECT_NE(saved.find("Address=127.0.0.1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Port=" + simPort), std::string::npos) << saved;
  EXPECT_NE(saved.find("MaxUiLogLines=1000"), std::string::npos) << saved;
}

}  // namespace
}  // namespace pinwatch::testing
