// The settings file of Pinwatch.dll under Wine, where the Windows file calls meet
// what Windows does differently: links that the plugin must neither follow nor
// break, and file attributes. The launcher starts the simulator and passes its
// port in PE08_SIM_PORT; the whole Wine run sits in a loopback-only namespace.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_recorder.h"
#include "wine/wine_plugin.h"

namespace pinwatch::testing {
namespace {

// The Unix path of a Windows path, as Wine maps it.
std::string UnixPathOf(const std::string& windowsPath) {
  using UnixFileName = char*(CDECL*)(LPCWSTR);
  const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  wchar_t wide[MAX_PATH * 2] = {};
  if (unixFileName == nullptr ||
      MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH * 2) == 0) {
    return std::string();
  }
  char* name = unixFileName(wide);
  if (name == nullptr) {
    return std::string();
  }
  std::string path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

// Makes `link` a Unix symbolic link to the existing file `target`. A Windows program
// cannot make one under Wine (CreateSymbolicLink does nothing there), so the Unix ln
// does; Wine starts a Unix program without a handle to wait on, so this waits until
// the link leads to the target.
bool MakeUnixLink(const std::string& target, const std::string& link) {
  const std::string targetPath = UnixPathOf(target);
  const std::string linkPath = UnixPathOf(link);
  if (targetPath.empty() || linkPath.empty()) {
    return false;
  }
  std::string command = "/bin/ln -s \"" + targetPath + "\" \"" + linkPath + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA("Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process) == 0) {
    return false;
  }
  if (process.hProcess != nullptr) {
    CloseHandle(process.hProcess);
  }
  if (process.hThread != nullptr) {
    CloseHandle(process.hThread);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Store(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class WineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("PE08_SIM_PORT");
    ASSERT_NE(port, nullptr) << "run through the simulator launcher";
    ASSERT_NE(plugin.module(), nullptr);
    // Never Connect with default settings: every file points at the simulator.
    settings = "[Device]\r\nAddress=127.0.0.1\r\nPort=" + std::string(port) + "\r\n";
    plugin.Export<SetCallbacksFn>("SetCallbacks")(&host, &HostRecorder::Log, nullptr, nullptr);
    plugin.Export<SetSetVariableCallbackFn>("SetSetVariableCallback")(&HostRecorder::Set);
  }

  void TearDown() override {
    for (const std::string& file : extraFiles) {
      SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(file.c_str());
    }
    SetFileAttributesA(plugin.settingsPath().c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  // A file beside the module that the test makes and removes again.
  std::string ExtraFile(const std::string& name) {
    extraFiles.push_back(Folder() + "\\" + name);
    return extraFiles.back();
  }

  std::string Folder() const {
    const std::string& path = plugin.settingsPath();
    return path.substr(0, path.rfind('\\'));
  }

  // Connect, one poll of the simulator, Disconnect.
  void PollOnce() {
    ASSERT_EQ(plugin.Export<ConnectFn>("Connect")(), 0);
    const bool polled = host.WaitUntil(
        [](const std::vector<HostEvent>& events) {
          return std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
            return e.kind == HostEvent::kSet && e.name == "pinwatchConn" && e.text == "1";
          });
        },
        std::chrono::seconds(15));
    EXPECT_EQ(plugin.Export<DisconnectFn>("Disconnect")(), 0);
    ASSERT_TRUE(polled) << ::testing::PrintToString(host.Calls());
  }

  WinePlugin plugin;
  HostRecorder host;
  std::string settings;
  std::vector<std::string> extraFiles;
};

TEST_F(WineSettingsTest, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
  plugin.WriteSettings(settings);
  const std::string victim = ExtraFile("victim.txt");
  const std::string victimText = "not the plugin's to write\r\n";
  Store(victim, victimText);
  ASSERT_TRUE(MakeUnixLink(victim, ExtraFile("Pinwatch.cfg.tmp")));

  PollOnce();
  EXPECT_EQ(Bytes(victim), victimText);
  // Under Wine a Windows program sees the link as the file it leads to, and removing
  // it by name would remove the victim: the plugin leaves both and does not save.
  EXPECT_EQ(plugin.ReadSettings(), settings);
  const std::vector<std::string> calls = host.Calls();
  EXPECT_NE(
      std::find(calls.begin(), calls.end(),
                "log <Pinwatch.dll> Failed to save settings to " + plugin.settingsPath() + "\n"),
      calls.end())
      << ::testing::PrintToString(calls);
  // The settings file must not have become the planted link.
  Store(victim, "changed");
  EXPECT_EQ(plugin.ReadSettings(), settings);
}

TEST_F(WineSettingsTest, StaleTemporaryFileIsReplaced) {
  plugin.WriteSettings(settings);
  const std::string stale = ExtraFile("Pinwatch.cfg.tmp");
  Store(stale, "left behind by a crash, longer than nothing");

  PollOnce();
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
  EXPECT_EQ(GetFileAttributesA(stale.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WineSettingsTest, SettingsFileThatIsALinkHasItsTargetReplaced) {
  const std::string target = ExtraFile("kept-elsewhere.ini");
  Store(target, settings);
  ASSERT_TRUE(MakeUnixLink(target, plugin.settingsPath()));

  PollOnce();
  EXPECT_NE(Bytes(target).find("MaxUiLogLines=1000"), std::string::npos) << Bytes(target);
  EXPECT_EQ(GetFileAttributesA((target + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((plugin.settingsPath() + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  // Still a link: what the target holds is what the settings file shows.
  Store(target, "changed");
  EXPECT_EQ(plugin.ReadSettings(), "changed");
}

TEST_F(WineSettingsTest, HiddenSettingsFileStaysHidden) {
  plugin.WriteSettings(settings);
  ASSERT_NE(SetFileAttributesA(plugin.settingsPath().c_str(), FILE_ATTRIBUTE_HIDDEN), 0);

  PollOnce();
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
  const DWORD attributes = GetFileAttributesA(plugin.settingsPath().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WineSettingsTest, Utf16FileFromPowerShellIsReadAndWrittenBackAsUtf16) {
  // PowerShell 5's Out-File: UTF-16LE with its mark.
  const auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
      bytes += c;
      bytes += '\0';
    }
    return bytes;
  };
  Store(plugin.settingsPath(), utf16(settings));

  PollOnce();
  const std::string saved = plugin.ReadSettings();
  EXPECT_EQ(saved.compare(0, utf16(settings).size(), utf16(settings)), 0)
      << ::testing::PrintToString(saved);
  EXPECT_NE(saved.find(utf16("MaxUiLogLines=1000\r\n").substr(2)), std::string::npos)
      << ::testing::PrintToString(saved);
  EXPECT_EQ(saved.size() % 2, 0u);
}

}  // namespace
}  // namespace pinwatch::testing
