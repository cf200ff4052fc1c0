// The settings file of Pinwatch.dll under Wine, where the Windows file calls meet
// what Windows does differently: links that the plugin must neither follow nor
// break, and file attributes. Each test's simulator comes from the launcher's broker
// (with-sim.sh); the whole Wine run sits in a loopback-only namespace.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_recorder.h"
#include "support/module_fixture.h"
#include "support/quoted_address_check.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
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

// Has the Unix helper of the test's launcher (with-unix-helper.sh) carry out `op`
// with its two arguments, and waits for its answer. True when it succeeded.
bool AskUnixHelper(const std::string& op, const std::string& first,
                   const std::string& second = std::string()) {
  const char* folder = std::getenv("PINWATCH_UNIX_HELPER_DIR");
  if (folder == nullptr || first.empty()) {
    return false;
  }
  static int requests = 0;
  std::string base = std::string("Z:") + folder + "/request-" + std::to_string(++requests);
  std::replace(base.begin(), base.end(), '/', '\\');
  const std::string part = base + ".part";
  const HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const std::string text = op + "\n" + first + "\n" + second + "\n";
  DWORD written = 0;
  const bool stored =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
      written == text.size();
  CloseHandle(file);
  // Handed over whole: the helper reads only a complete request.
  if (!stored || MoveFileA(part.c_str(), (base + ".req").c_str()) == 0) {
    return false;
  }
  const std::string done = base + ".done";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream answer(done);
  int status = -1;
  answer >> status;
  return status == 0;
}

// Makes `link` a Unix symbolic link to the existing file `target` (CreateSymbolicLink
// does nothing under Wine).
bool MakeUnixLink(const std::string& target, const std::string& link) {
  return AskUnixHelper("symlink", UnixPathOf(target), UnixPathOf(link));
}

// The save's own temporary files (~pw and twelve hex digits, .tmp) left in `folder`.
std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  WIN32_FIND_DATAA entry{};
  const HANDLE search = FindFirstFileA((folder + "\\~pw*.tmp").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return found;
  }
  do {
    found.push_back(entry.cFileName);
  } while (FindNextFileA(search, &entry) != 0);
  FindClose(search);
  return found;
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

// Sets the file's last write an hour back.
bool WrittenAnHourAgo(const std::string& file) {
  const HANDLE handle = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart -= 3600ull * 10000000ull;
  FILETIME back{};
  back.dwLowDateTime = ticks.LowPart;
  back.dwHighDateTime = ticks.HighPart;
  const bool set = SetFileTime(handle, nullptr, nullptr, &back) != 0;
  CloseHandle(handle);
  return set;
}

// Each test polls a simulator of its own (inputs 11010010) and writes
// the settings file itself.
class WineSettingsTest : public ModuleFixture<::testing::Test, WinePlugin> {
 protected:
  WineSettingsTest() : ModuleFixture({{"--inputs", "11010010"}, true, false}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ModuleFixture::SetUp());
    // Never Connect with default settings: every file points at the simulator.
    settings = LoopbackSettings(polledSim->port());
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
    ASSERT_EQ(plugin.Connect(), 0);
    const bool polled = host.WaitForSet("pinwatchConn", "1", std::chrono::seconds(15));
    EXPECT_EQ(plugin.Disconnect(), 0);
    ASSERT_TRUE(polled) << ::testing::PrintToString(host.Calls());
  }

  std::string settings;
  std::vector<std::string> extraFiles;
};

// Quotes around the address, as Notepad users write them, in a file nobody touches
// while connected: Disconnect takes that for no edit and saves the file as it saves
// one without the quotes.
TEST_F(WineSettingsTest, QuotedAddressLeftAloneIsNoEditAndIsSavedAsAnUnquotedOne) {
  CheckQuotedAddressLeftAloneIsNoEdit(plugin, polledSim->port(), "210", std::chrono::seconds(15));
}

TEST_F(WineSettingsTest, LinkAtTheOldTemporaryNameIsNeitherFollowedNorRemoved) {
  plugin.WriteSettings(settings);
  const std::string victim = ExtraFile("victim.txt");
  const std::string victimText = "not the plugin's to write\r\n";
  Store(victim, victimText);
  const std::string link = ExtraFile("Pinwatch.cfg.tmp");
  ASSERT_TRUE(MakeUnixLink(victim, link));

  PollOnce();
  EXPECT_EQ(Bytes(victim), victimText);
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
  // The link is still there, still leading to the victim.
  Store(victim, "changed");
  EXPECT_EQ(Bytes(link), "changed");
  EXPECT_NE(plugin.ReadSettings(), "changed");
  EXPECT_EQ(TemporaryFilesIn(Folder()), std::vector<std::string>{});
}

TEST_F(WineSettingsTest, UsersOwnTmpFileIsKept) {
  plugin.WriteSettings(settings);
  const std::string userTmp = ExtraFile("Pinwatch.cfg.tmp");
  Store(userTmp, "the user's own notes");

  PollOnce();
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
  EXPECT_EQ(Bytes(userTmp), "the user's own notes");
  EXPECT_EQ(TemporaryFilesIn(Folder()), std::vector<std::string>{});
}

TEST_F(WineSettingsTest, SettingsFileThatIsALinkHasItsTargetReplaced) {
  const std::string target = ExtraFile("kept-elsewhere.ini");
  Store(target, settings);
  Store(ExtraFile("kept-elsewhere.ini.tmp"), "the user's, beside the target");
  ASSERT_TRUE(MakeUnixLink(target, plugin.settingsPath()));

  PollOnce();
  EXPECT_NE(Bytes(target).find("MaxUiLogLines=1000"), std::string::npos) << Bytes(target);
  EXPECT_EQ(Bytes(target + ".tmp"), "the user's, beside the target");
  EXPECT_EQ(TemporaryFilesIn(Folder()), std::vector<std::string>{});
  // Still a link: what the target holds is what the settings file shows.
  Store(target, "changed");
  EXPECT_EQ(plugin.ReadSettings(), "changed");
}

TEST_F(WineSettingsTest, WindowEntriesAreHeldToThePrimaryScreen) {
  // A window may reach 20 pixels past the primary screen's edge, and no further.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  const std::string wide = std::to_string(width + 20);
  const std::string tall = std::to_string(height + 21);
  plugin.WriteSettings(settings + "[frmMain]\r\nAppWidth=" + wide + "\r\nAppHeight=" + tall +
                       "\r\n");

  PollOnce();
  const std::vector<std::string> lines = host.LogLines();
  const auto logged = [&lines](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&start](const std::string& line) {
      return line.compare(0, start.size(), start) == 0;
    });
  };
  EXPECT_EQ(logged("<Pinwatch.dll> Settings: AppWidth"), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(logged("<Pinwatch.dll> Settings: AppHeight \"" + tall + "\" is above " +
                   std::to_string(height + 20) + ", using 200\n"),
            1)
      << ::testing::PrintToString(lines);
}

TEST_F(WineSettingsTest, LinkToAReadOnlyFileLeavesTheTargetAsItIs) {
  // The mark that counts is the target's: the link itself carries none.
  const std::string target = ExtraFile("kept-elsewhere.ini");
  Store(target, settings);
  ASSERT_NE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  ASSERT_TRUE(MakeUnixLink(target, plugin.settingsPath()));

  PollOnce();
  EXPECT_EQ(Bytes(target), settings);
  EXPECT_EQ(TemporaryFilesIn(Folder()), std::vector<std::string>{});
  const std::vector<std::string> lines = host.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<Pinwatch.dll> Settings: " + plugin.settingsPath() +
                           " left unchanged, it is read-only\n"),
            1)
      << ::testing::PrintToString(lines);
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

TEST_F(WineSettingsTest, ReadOnlySettingsFileIsLeftAsItIsWithOneLine) {
  plugin.WriteSettings(settings);
  ASSERT_NE(SetFileAttributesA(plugin.settingsPath().c_str(), FILE_ATTRIBUTE_READONLY), 0);

  PollOnce();
  EXPECT_EQ(plugin.ReadSettings(), settings);
  const DWORD attributes = GetFileAttributesA(plugin.settingsPath().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u) << "the read-only mark was lost";
  const std::vector<std::string> lines = host.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<Pinwatch.dll> Settings: " + plugin.settingsPath() +
                           " left unchanged, it is read-only\n"),
            1)
      << ::testing::PrintToString(lines);
}

TEST_F(WineSettingsTest, FileLockedThroughConnectIsNeverWritten) {
  // A first poll reads the simulator's address: a Load that fails keeps it.
  plugin.WriteSettings(settings);
  PollOnce();
  const std::string before = plugin.ReadSettings();
  // Another program holds the file open without sharing it while Connect reads.
  const HANDLE lock = CreateFileA(plugin.settingsPath().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(plugin.Connect(), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  CloseHandle(lock);
  EXPECT_EQ(plugin.Disconnect(), 0);

  // A bound only a hang breaks: the retries end well within it.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(plugin.ReadSettings(), before);
  const std::vector<std::string> lines = host.LogLines();
  const std::string path = plugin.settingsPath();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "<Pinwatch.dll> Failed to load settings from " + path + "\n"),
            lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<Pinwatch.dll> Settings: " + path +
                           " left unchanged, it could not be read at Connect\n"),
            1)
      << ::testing::PrintToString(lines);
}

TEST_F(WineSettingsTest, FileLockedThroughTheFirstConnectPollsNoModule) {
  // The file names the simulator, but another program holds it without sharing
  // through Connect's retries: what the module holds in memory is the built-in
  // address, which must not be polled.
  plugin.WriteSettings(settings);
  const HANDLE lock = CreateFileA(plugin.settingsPath().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  ASSERT_EQ(plugin.Connect(), 0);
  // Whichever comes first: the line that says so, or a poll. Generous: only a hang
  // comes near it.
  const bool told = host.WaitUntil(
      [](const std::vector<HostEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
          return e.kind == HostEvent::kLog &&
                 (e.text.find("not polling") != std::string::npos ||
                  e.text.find("Device: Connect to") != std::string::npos);
        });
      },
      std::chrono::seconds(10));
  CloseHandle(lock);
  EXPECT_EQ(plugin.Disconnect(), 0);

  EXPECT_TRUE(told);
  EXPECT_EQ(plugin.ReadSettings(), settings);
  const std::vector<std::string> lines = host.LogLines();
  const std::string path = plugin.settingsPath();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<Pinwatch.dll> Settings: " + path +
                           " not read (it cannot be read), not polling: let this user read it and "
                           "close any program that holds it open, then connect again\n"),
            1)
      << ::testing::PrintToString(lines);
  // A polling thread that started logs so before Disconnect has joined it.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Device: Connect to"), std::string::npos) << line;
    EXPECT_EQ(line.find("ConnKeepaliveProc Start"), std::string::npos) << line;
  }
  for (const HostEvent& event : host.Events()) {
    EXPECT_NE(event.kind, HostEvent::kSet) << "published " << event.text;
  }
}

// Another file put in place of the settings file while connected: a file that was
// not read is not written.
struct ReplacementCase {
  const char* name;
  bool hardLink;  // a hard link to the victim; else the victim moved in
};

void PrintTo(const ReplacementCase& row, std::ostream* out) { *out << row.name; }

class WineReplacedFileTest : public WineSettingsTest,
                             public ::testing::WithParamInterface<ReplacementCase> {};

TEST_P(WineReplacedFileTest, IsLeftAsItIsWithOneLine) {
  plugin.WriteSettings(settings);
  const std::string victim = ExtraFile("victim.txt");
  const std::string victimText = "victim line 1\r\nvictim line 2\r\n";
  Store(victim, victimText);
  ASSERT_EQ(plugin.Connect(), 0);
  const bool polled = host.WaitForSet("pinwatchConn", "1", std::chrono::seconds(15));

  const std::string path = plugin.settingsPath();
  ASSERT_NE(DeleteFileA(path.c_str()), 0);
  if (GetParam().hardLink) {
    ASSERT_NE(CreateHardLinkA(path.c_str(), victim.c_str(), nullptr), 0) << GetLastError();
  } else {
    ASSERT_NE(MoveFileA(victim.c_str(), path.c_str()), 0) << GetLastError();
  }
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(polled) << ::testing::PrintToString(host.Calls());

  EXPECT_EQ(Bytes(path), victimText);
  if (GetParam().hardLink) {
    EXPECT_EQ(Bytes(victim), victimText);
  }
  EXPECT_EQ(TemporaryFilesIn(Folder()), std::vector<std::string>{});
  const std::vector<std::string> lines = host.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<Pinwatch.dll> Settings: " + path +
                           " left unchanged, it is not the file read at Connect\n"),
            1)
      << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Ways, WineReplacedFileTest,
                         ::testing::Values(ReplacementCase{"HardLinkToAnotherFile", true},
                                           ReplacementCase{"AnotherFileMovedIn", false}),
                         [](const ::testing::TestParamInfo<ReplacementCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(WineSettingsTest, TemporaryLeftByAKilledSaveIsRemovedAndTheUsersAreKept) {
  plugin.WriteSettings(settings);
  const std::string leftover = ExtraFile("~pw8c5c26085b52.tmp");
  Store(leftover, std::string(172, 's'));
  const std::vector<std::string> users = {ExtraFile("~pwnotes.tmp"),
                                          ExtraFile("~pw8c5c26085b5.tmp")};
  for (const std::string& file : users) {
    Store(file, "the user's own");
  }
  // Killed an hour ago, and the user's files as old: no save is still writing any.
  for (const std::string& file : {leftover, users[0], users[1]}) {
    ASSERT_TRUE(WrittenAnHourAgo(file)) << file;
  }

  PollOnce();
  EXPECT_EQ(GetFileAttributesA(leftover.c_str()), INVALID_FILE_ATTRIBUTES);
  for (const std::string& file : users) {
    EXPECT_EQ(Bytes(file), "the user's own") << file;
  }
  std::vector<std::string> left = TemporaryFilesIn(Folder());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"~pw8c5c26085b5.tmp", "~pwnotes.tmp"}));
}

TEST_F(WineSettingsTest, FileHeldBrieflyAtConnectIsReadAfterAWhile) {
  plugin.WriteSettings(settings);
  // A virus scanner's moment: the file is held for 50 ms while Connect starts.
  const HANDLE lock = CreateFileA(plugin.settingsPath().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  std::thread release([lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseHandle(lock);
  });
  PollOnce();
  release.join();
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
}

// Makes `path` a Unix FIFO; nothing ever writes to it.
bool MakeUnixFifo(const std::string& path) { return AskUnixHelper("mkfifo", UnixPathOf(path)); }

TEST_F(WineSettingsTest, FifoAsSettingsFileIsRefusedWithoutBlocking) {
  // A first poll reads the simulator's address: a Load that fails keeps it.
  plugin.WriteSettings(settings);
  PollOnce();
  const std::string path = plugin.settingsPath();
  // Swapped in while connected, then there at the next Connect.
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_NE(DeleteFileA(path.c_str()), 0);
  ASSERT_TRUE(MakeUnixFifo(path));
  std::thread host_thread([this] {
    plugin.Disconnect();
    plugin.Connect();
    plugin.Disconnect();
  });
  const auto stopped = [](const std::vector<HostEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const HostEvent& e) {
             return e.kind == HostEvent::kLog &&
                    e.text.find("Device: ka thread terminated") != std::string::npos;
           }) == 3;
  };
  const bool done = host.WaitUntil(stopped, std::chrono::seconds(20));
  if (!done) {
    // Let a blocked open go on, so that the test can end: open the writing side.
    CloseHandle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr));
  }
  host_thread.join();
  // Removed on the Unix side: Wine's DeleteFile on a FIFO spins without end.
  EXPECT_TRUE(AskUnixHelper("remove", UnixPathOf(path)));
  ASSERT_TRUE(done) << "Connect or Disconnect blocked on the FIFO";
  const std::vector<std::string> lines = host.LogLines();
  // One line at each Disconnect, one at the Connect between them.
  const std::string saveLine =
      "<Pinwatch.dll> Settings: " + path + " left unchanged, it is not a regular file\n";
  const std::string loadLine =
      "<Pinwatch.dll> Settings: " + path + " is not a regular file, its values are not used\n";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), saveLine), 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), loadLine), 1) << ::testing::PrintToString(lines);
}

TEST_F(WineSettingsTest, CrOnlyFileIsReadAsLinesAndWrittenBackWithCr) {
  // A classic Mac editor's file: every line ends in a lone CR.
  std::string crOnly = settings;
  for (std::size_t at = crOnly.find("\r\n"); at != std::string::npos;
       at = crOnly.find("\r\n", at)) {
    crOnly.erase(at + 1, 1);
    ++at;
  }
  plugin.WriteSettings(crOnly);

  PollOnce();  // polls the simulator only if Address and Port were read
  const std::string saved = plugin.ReadSettings();
  EXPECT_EQ(saved.compare(0, crOnly.size(), crOnly), 0) << ::testing::PrintToString(saved);
  EXPECT_NE(saved.find("\rMaxUiLogLines=1000\r"), std::string::npos)
      << ::testing::PrintToString(saved);
  EXPECT_EQ(saved.find('\n'), std::string::npos) << ::testing::PrintToString(saved);
}

}  // namespace
}  // namespace pinwatch::test
