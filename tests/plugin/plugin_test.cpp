// Plugin: Connect's result when the socket library cannot start, and Disconnect
// after it; Disconnect while the module's name resolves. The library's start and
// the name lookup are replaced through the device's socket-call table, so no socket
// is ever opened here.
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "device/socket_calls.h"
#include "silent_resolver.h"

namespace pinwatch {
namespace {

// Lines from both threads; read once the polling thread has ended.
struct LogLines {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* self = static_cast<LogLines*>(cookie);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.emplace_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A fresh folder for a module file and its settings, holding `settings`. Named so
// that tests running at the same time, here or in other builds, never share one.
std::filesystem::path ModuleFolder(const char* settings) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("pinwatch-plugin-" + name + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  if (std::FILE* file = std::fopen((folder / "Pinwatch.cfg").string().c_str(), "wb")) {
    std::fputs(settings, file);
    std::fclose(file);
  }
  return folder;
}

TEST(PluginConnect, ReportsASocketLibraryThatCannotStart) {
  const DeviceSocketCalls saved = ActiveDeviceSocketCalls();
  ActiveDeviceSocketCalls().libraryStart = [] { return 10091; };
  ActiveDeviceSocketCalls().libraryStop = [] { ADD_FAILURE() << "released a failed start"; };
  LogLines log;
  PluginHostCallbacks().SetCallbacks(&log, &LogLines::Log, nullptr, nullptr);

  // Should a thread start after all, it must find nothing but loopback.
  const std::filesystem::path folder = ModuleFolder("[Device]\r\nAddress=127.0.0.1\r\nPort=9\r\n");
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

TEST(PluginDisconnect, IsPromptWhileTheModuleNameResolves) {
  const DeviceSocketCalls saved = ActiveDeviceSocketCalls();
  test::SilentResolver::Arm();
  ActiveDeviceSocketCalls().lookUpHost = &test::SilentResolver::LookUp;
  LogLines log;
  PluginHostCallbacks().SetCallbacks(&log, &LogLines::Log, nullptr, nullptr);
  // The name never reaches a resolver of the system: the silent one stands in.
  const std::filesystem::path folder = ModuleFolder("[Device]\r\nAddress=pe08.invalid\r\n");
  std::chrono::steady_clock::duration took{};
  {
    Plugin plugin(PluginHostCallbacks(), (folder / "Pinwatch.dll").string());
    ASSERT_EQ(plugin.Connect(), 0);
    EXPECT_TRUE(test::SilentResolver::WaitForBlocked(1, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well into the wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plugin.Disconnect(), 0);
    took = std::chrono::steady_clock::now() - start;
  }
  PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  ActiveDeviceSocketCalls() = saved;
  EXPECT_TRUE(test::SilentResolver::Release(std::chrono::seconds(10)));
  std::filesystem::remove_all(folder);

  // Generous: Disconnect takes a few milliseconds; before, it waited for the name.
  EXPECT_LT(took, std::chrono::milliseconds(100));
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("Failed to resolve"), std::string::npos) << line;
  }
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), LogPrefix() + "Device: ka thread terminated\n");
}

}  // namespace
}  // namespace pinwatch
