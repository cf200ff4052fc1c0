// Plugin: Connect's result when the socket library cannot start, and Disconnect
// after it. The library's start is failed through the device's socket-call table,
// so no socket is ever opened here.
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "device/socket_calls.h"

namespace pinwatch {
namespace {

struct LogLines {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    static_cast<LogLines*>(cookie)->lines.emplace_back(text);
  }
  std::vector<std::string> lines;
};

TEST(PluginConnect, ReportsASocketLibraryThatCannotStart) {
  const DeviceSocketCalls saved = ActiveDeviceSocketCalls();
  ActiveDeviceSocketCalls().libraryStart = [] { return 10091; };
  ActiveDeviceSocketCalls().libraryStop = [] { ADD_FAILURE() << "released a failed start"; };
  LogLines log;
  PluginHostCallbacks().SetCallbacks(&log, &LogLines::Log, nullptr, nullptr);

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pinwatch-plugin-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  // Should a thread start after all, it must find nothing but loopback.
  if (std::FILE* file = std::fopen((folder / "Pinwatch.cfg").string().c_str(), "wb")) {
    std::fputs("[Device]\r\nAddress=127.0.0.1\r\nPort=9\r\n", file);
    std::fclose(file);
  }
  {
    Plugin plugin(PluginHostCallbacks(), (folder / "Pinwatch.dll").string());
    EXPECT_EQ(plugin.settingsPath(), (folder / "Pinwatch.cfg").string());
    EXPECT_EQ(plugin.Connect(), 1);
    EXPECT_EQ(plugin.Disconnect(), 0);
    EXPECT_EQ(plugin.settings().device.Address, "127.0.0.1");
  }
  PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  ActiveDeviceSocketCalls() = saved;
  std::filesystem::remove_all(folder);

  const std::string prefix = LogPrefix();
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], prefix + "Setting loaded\n");
  EXPECT_EQ(log.lines[1], prefix + "WSAStartup failed: 10091\n");
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("ConnKeepaliveProc"), std::string::npos) << "a thread started: " << line;
  }
}

}  // namespace
}  // namespace pinwatch
