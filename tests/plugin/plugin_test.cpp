// Plugin: Connect and Disconnect of the composition root, with the device's socket
// calls replaced through its call table so that no socket is ever opened here: a
// socket library that cannot start, a Connect without a settings file, whose
// address is read off before any connection could be made, and a Disconnect while
// the module's name resolves.
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/host_callbacks.h"
#include "device/socket_calls.h"
#include "planted_lookup.h"
#include "settings/file_system.h"
#include "silent_resolver.h"
#include "support/host_recorder.h"
#include "support/module_setup.h"
#include "support/scoped_swap.h"

namespace pinwatch {
namespace {

// The plugin's layers are linked into this program, so the module that logs is the
// program itself; the build hands over its file name.
constexpr char kThisProgramPrefix[] = "<" PINWATCH_TEST_PROGRAM_FILE "> ";

// Counts the sockets the device asked for and refuses every one, so that the
// device stops before any packet could leave.
class RefusingSocketOpener {
 public:
  static SocketHandle Open(int /*family*/) {
    std::lock_guard<std::mutex> guard(Instance().mutex_);
    ++Instance().requests_;
    return kInvalidSocket;
  }

  static RefusingSocketOpener& Instance() {
    static RefusingSocketOpener opener;
    return opener;
  }

  int requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_ = 0;
  }

 private:
  std::mutex mutex_;
  int requests_ = 0;
};

class PluginConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No test here may reach a network: a socket is never to be had.
    ActiveDeviceSocketCalls().openStreamSocket = [](int) {
      ADD_FAILURE() << "the device opened a socket";
      return kInvalidSocket;
    };
    RefusingSocketOpener::Instance().Clear();
    folder_ = std::filesystem::temp_directory_path() /
              ("pinwatch-plugin-" + std::to_string(std::rand()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    PluginHostCallbacks().SetCallbacks(&host_, &test::HostRecorder::Log, nullptr, nullptr);
  }

  void TearDown() override {
    PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
    std::filesystem::remove_all(folder_);
  }

  std::string ModulePath() const { return (folder_ / "Pinwatch.dll").string(); }
  std::string SettingsPath() const { return (folder_ / "Pinwatch.cfg").string(); }

  std::string ReadSettings() const {
    std::ifstream file(SettingsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> LoggedLines() const {
    std::vector<std::string> texts;
    const std::string prefix = kThisProgramPrefix;
    for (const std::string& line : host_.LogLines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        texts.push_back(line.substr(prefix.size()));
      } else {
        ADD_FAILURE() << "a line without the prefix: " << line;
        texts.push_back(line);
      }
    }
    return texts;
  }

  test::HostRecorder host_;

 private:
  // The tests change entries of both tables at will; both come back at the end.
  test::ScopedSwap<DeviceSocketCalls> socketCalls_{ActiveDeviceSocketCalls()};
  test::ScopedSwap<FileSystemCalls> fileCalls_{ActiveFileSystemCalls()};
  std::filesystem::path folder_;
};

TEST_F(PluginConnectTest, ReportsASocketLibraryThatCannotStart) {
  ActiveDeviceSocketCalls().libraryStart = [] { return 10091; };
  ActiveDeviceSocketCalls().libraryStop = [] { ADD_FAILURE() << "released a failed start"; };
  // Should a thread start after all, it must find nothing but loopback.
  if (std::FILE* file = std::fopen(SettingsPath().c_str(), "wb")) {
    std::fputs(test::LoopbackSettings(9).c_str(), file);
    std::fclose(file);
  }
  {
    Plugin plugin(PluginHostCallbacks(), ModulePath());
    EXPECT_EQ(plugin.settingsPath(), SettingsPath());
    EXPECT_EQ(plugin.Connect(), 1);
    EXPECT_EQ(plugin.Disconnect(), 0);
    EXPECT_EQ(plugin.settings().device.Address, "127.0.0.1");
  }
  const std::vector<std::string> lines = LoggedLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Setting loaded\n");
  // The file read is named, with the module it points at.
  EXPECT_EQ(lines[1], "Settings: read " + SettingsPath() + ", module at \"127.0.0.1\" port 9\n");
  EXPECT_EQ(lines[2], "WSAStartup failed: 10091\n");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("ConnKeepaliveProc"), std::string::npos) << "a thread started: " << line;
  }
}

TEST_F(PluginConnectTest, NoSettingsFilePollsTheDefaultAddressAndDisconnectWritesEveryEntry) {
  // The default is a dotted address, read without the resolver; the refused socket
  // ends the poll before a connection could be tried.
  ActiveDeviceSocketCalls().openStreamSocket = &RefusingSocketOpener::Open;
  ActiveDeviceSocketCalls().startNameLookup =
      test::PlantLookUp([](const char* host, int, SocketAddress*) {
        ADD_FAILURE() << "asked the resolver for " << host;
        return 11001;
      });
  {
    Plugin plugin(PluginHostCallbacks(), ModulePath());
    ASSERT_EQ(plugin.Connect(), 0);
    // Generous: only a hang comes near it.
    EXPECT_TRUE(host_.WaitForLog("Failed to create socket", std::chrono::seconds(10)));
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  EXPECT_GE(RefusingSocketOpener::Instance().requests(), 1) << "the device never polled";

  const std::vector<std::string> lines = LoggedLines();
  // A missing file is said so, with the defaults that take its place.
  const std::vector<std::string> expectedStart = {
      "Setting loaded\n",
      "Settings: no file at " + SettingsPath() +
          ", using the defaults: module at 192.168.1.93 port 80\n",
      "ConnKeepaliveProc Start\n", "Device: Connect to 192.168.1.93:80\n",
      "Failed to create socket\n"};
  ASSERT_GE(lines.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expectedStart);

  EXPECT_EQ(ReadSettings(),
            "[frmMain]\r\nAppWidth=350\r\nAppHeight=300\r\nAppPositionX=30\r\nAppPositionY=30\r\n"
            "Maximized=0\r\nAlwaysOnTop=0\r\n\r\n"
            "[Device]\r\nAddress=192.168.1.93\r\nPort=80\r\n\r\n"
            "[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n");
}

TEST_F(PluginConnectTest, ASettingsFileSavedUnderAnotherNameIsNamedWithWhatToDo) {
  ActiveDeviceSocketCalls().openStreamSocket = &RefusingSocketOpener::Open;
  // Notepad's name, and a copy the user kept: the first is pointed out.
  for (const char* extension : {".bak", ".txt"}) {
    std::ofstream file(SettingsPath() + extension, std::ios::binary);
    file << test::LoopbackAddressSettings();
  }
  {
    Plugin plugin(PluginHostCallbacks(), ModulePath());
    ASSERT_EQ(plugin.Connect(), 0);
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  const std::vector<std::string> lines = LoggedLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{
                "Setting loaded\n",
                "Settings: no file at " + SettingsPath() +
                    ", using the defaults: module at 192.168.1.93 port 80\n",
                "Settings: Pinwatch.cfg.txt lies beside it and is not read: rename it to "
                "Pinwatch.cfg\n"}));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("lies beside") != std::string::npos;
                          }),
            1);
}

// A module path the system could not give whole may name another folder's file (a
// best-fit look-alike): no settings file is used, and the one that name leads to is
// neither read nor written.
TEST_F(PluginConnectTest, AModulePathNotHadWholeUsesNoSettingsFile) {
  ActiveDeviceSocketCalls().openStreamSocket = &RefusingSocketOpener::Open;
  {
    std::ofstream file(SettingsPath(), std::ios::binary);
    file << test::LoopbackAddressSettings();
  }
  const std::string before = ReadSettings();
  {
    Plugin plugin(PluginHostCallbacks(), ModulePathReading{ModulePath(), ModulePath(), false});
    EXPECT_EQ(plugin.settingsPath(), "");
    ASSERT_EQ(plugin.Connect(), 0);
    // Generous: only a hang comes near it.
    EXPECT_TRUE(host_.WaitForLog("Failed to create socket", std::chrono::seconds(10)));
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  EXPECT_EQ(ReadSettings(), before) << "the file that name leads to was written";
  const std::vector<std::string> lines = LoggedLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("Device: Connect to 127.0.0.1", 0) == 0;
                          }),
            0)
      << "the file that name leads to was read";
}

// A settings file that is there but cannot be read at Connect, in each way it can
// fail to be read. The address in memory then is the built-in one, which on the
// user's network may be another module: nothing is polled, and the file is left as
// it is at Disconnect.
struct UnreadFileCase {
  const char* name;
  void (*make)(const std::string& path);
  const char* loadLine;  // what Load logs, with "@" for the path
  const char* why;
  const char* fix;
};

void PrintTo(const UnreadFileCase& row, std::ostream* out) { *out << row.name; }

void StoreBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int readsBeforeTheFailure = 0;
bool ReadFailsAfterTheFirstBytes(FileHandle file, char* data, std::size_t size,
                                 std::size_t& count) {
  return readsBeforeTheFailure++ == 0 && SystemFileCalls().read(file, data, size, count);
}

class PluginUnreadFileTest : public PluginConnectTest,
                             public ::testing::WithParamInterface<UnreadFileCase> {};

TEST_P(PluginUnreadFileTest, NothingIsPolledAndTheUserIsToldWhatToDo) {
  const UnreadFileCase& c = GetParam();
  // Should the device poll after all, it finds no socket.
  ActiveDeviceSocketCalls().openStreamSocket = &RefusingSocketOpener::Open;
  c.make(SettingsPath());
  std::string line = c.loadLine;
  line.replace(line.find('@'), 1, SettingsPath());
  const std::string notPolling = "Settings: " + SettingsPath() + " not read (" + c.why +
                                 "), not polling: " + c.fix + ", then connect again\n";
  std::vector<std::string> lines;
  {
    Plugin plugin(PluginHostCallbacks(), ModulePath());
    ASSERT_EQ(plugin.Connect(), 0);
    // Whichever comes first: the line that says so, or the poll of the built-in
    // address. Generous: only a hang comes near it.
    EXPECT_TRUE(host_.WaitUntil(
        [&](const std::vector<test::HostEvent>& events) {
          return std::any_of(events.begin(), events.end(), [&](const test::HostEvent& e) {
            return e.kind == test::HostEvent::kLog &&
                   (e.text.find("not polling") != std::string::npos ||
                    e.text.find("Device: Connect to") != std::string::npos);
          });
        },
        std::chrono::seconds(10)));
    lines = LoggedLines();
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  EXPECT_EQ(RefusingSocketOpener::Instance().requests(), 0) << "the built-in address was polled";
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{line + "\n", "Setting loaded\n", notPolling}));
  for (const std::string& logged : LoggedLines()) {
    EXPECT_EQ(logged.find("ConnKeepaliveProc"), std::string::npos) << "a thread started";
    EXPECT_EQ(logged.find("Device: Connect to"), std::string::npos) << logged;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PluginUnreadFileTest,
    ::testing::Values(
        UnreadFileCase{"LargerThanOneMegabyte",
                       [](const std::string& path) {
                         StoreBytes(path, test::LoopbackAddressSettings() +
                                              std::string(std::size_t{2} << 20, ';'));
                       },
                       "Settings: @ is larger than 1 MB, its values are not used",
                       "it is larger than 1 MB", "shorten it"},
        UnreadFileCase{
            "UnknownEncoding",
            [](const std::string& path) { StoreBytes(path, std::string("\xFF\xFE\0\0", 4)); },
            "Settings: cannot read the text encoding of @, its values are not used",
            "its text encoding cannot be read", "save it as ANSI, UTF-8 or UTF-16"},
        UnreadFileCase{"Directory",
                       [](const std::string& path) { std::filesystem::create_directory(path); },
                       "Settings: @ is not a regular file, its values are not used",
                       "it is not a regular file", "put the settings file itself at that name"},
        UnreadFileCase{"ReadFailsPartWay",
                       [](const std::string& path) {
                         StoreBytes(path, test::LoopbackAddressSettings());
                         readsBeforeTheFailure = 0;
                         ActiveFileSystemCalls().read = &ReadFailsAfterTheFirstBytes;
                       },
                       "Failed to load settings from @", "it cannot be read",
                       "let this user read it and close any program that holds it open"}),
    [](const ::testing::TestParamInfo<UnreadFileCase>& row) {
      return std::string(row.param.name);
    });

TEST_F(PluginConnectTest, DisconnectIsPromptWhileTheModuleNameResolves) {
  test::SilentResolver::Arm();
  ActiveDeviceSocketCalls().startNameLookup = test::PlantLookUp(&test::SilentResolver::LookUp);
  // The name never reaches a resolver of the system: the silent one stands in.
  if (std::FILE* file = std::fopen(SettingsPath().c_str(), "wb")) {
    std::fputs("[Device]\r\nAddress=pe08.invalid\r\n", file);
    std::fclose(file);
  }
  std::chrono::steady_clock::duration took{};
  {
    Plugin plugin(PluginHostCallbacks(), ModulePath());
    ASSERT_EQ(plugin.Connect(), 0);
    EXPECT_TRUE(test::SilentResolver::WaitForBlocked(1, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well into the wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plugin.Disconnect(), 0);
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_TRUE(test::SilentResolver::Release(std::chrono::seconds(10)));
  EXPECT_TRUE(test::WaitUntilPlantedLookupsEnded(std::chrono::seconds(10)));

  // Generous, so that only a hang breaks it on a loaded machine under Wine:
  // Disconnect takes well under a millisecond (the benchmarks measure it); before,
  // it waited for the lookup's 3 s bound.
  EXPECT_LT(took, std::chrono::seconds(1));
  const std::vector<std::string> lines = LoggedLines();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Failed to resolve"), std::string::npos) << line;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Device: ka thread terminated\n");
}

}  // namespace
}  // namespace pinwatch
