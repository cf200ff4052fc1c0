// Quotes around the address, as Notepad users write them, in a file nobody touches
// while connected, checked end to end: one body for both loaders, Pinwatch.so
// (tests/integration) and Pinwatch.dll under Wine (tests/wine). Disconnect takes
// the quotes for no edit and saves the file as it saves one without them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/module_setup.h"

namespace pinwatch::test {

// `plugin` polls the simulator at `simPort`, whose inputs the module publishes as
// `state`, once with the address quoted and once without.
template <typename Plugin>
void CheckQuotedAddressLeftAloneIsNoEdit(Plugin& plugin, int simPort, const std::string& state,
                                         std::chrono::seconds wait) {
  const std::string port = std::to_string(simPort);
  const auto session = [&](const std::string& address, std::vector<std::string>& lines) {
    plugin.WriteSettings(DeviceSettings(address, port));
    HostRecorder recorder;
    plugin.RegisterHost(recorder);
    EXPECT_EQ(plugin.Connect(), 0);
    EXPECT_TRUE(recorder.WaitForSet("pinwatchState", state, wait))
        << ::testing::PrintToString(recorder.Calls());
    EXPECT_EQ(plugin.Disconnect(), 0);
    lines = recorder.LogLines();
    return plugin.ReadSettings();
  };
  std::vector<std::string> quotedLines;
  std::vector<std::string> plainLines;
  const std::string quoted = session("\"127.0.0.1\"", quotedLines);
  const std::string plain = session("127.0.0.1", plainLines);

  EXPECT_EQ(quoted, plain);
  EXPECT_NE(plain.find("\r\nAddress=127.0.0.1\r\n"), std::string::npos) << plain;
  ASSERT_FALSE(quotedLines.empty());
  for (const std::string& line : quotedLines) {
    EXPECT_EQ(line.find("was edited while connected"), std::string::npos) << line;
  }
}

}  // namespace pinwatch::test
