// Pinwatch.dll loaded from folders whose path the 8-bit file functions cannot give
// whole, or give as another folder's: characters outside the system's code page (in
// two scripts), one that the code page shows as a look-alike, a settings path of 258
// characters, and a path longer than 260. The plugin reads and writes its own
// Pinwatch.cfg there and no other. pinwatch-host loads a plugin from such a folder
// too. The simulator comes from the launcher's broker (with-sim.sh); every settings
// file points at 127.0.0.1 before Connect.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "loader/library_loader.h"
#include "loader/plugin_exports.h"
#include "support/host_recorder.h"
#include "support/module_setup.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

const std::string kGreeting = "Plugin DLL for LanTick PE-0-8 over HTTP loaded\n";

std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// `wide` in UTF-8, as the loader takes a path.
std::string Utf8(const std::wstring& wide) {
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  }
  return text;
}

// The form the file calls take for `path`: long ones need the prefix.
std::wstring ForFileCalls(const std::wstring& path) {
  return path.size() < 248 ? path : L"\\\\?\\" + path;
}

bool StoreWide(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(ForFileCalls(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::string BytesWide(const std::wstring& path) {
  // Shared for writing too: a process that inherited a handle may still hold one.
  const HANDLE file =
      CreateFileW(ForFileCalls(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "<missing>";
  }
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

// The simulator every case polls, one for the program (inputs 11010010); empty
// when the broker gave none.
const std::string& SimPort() {
  static const PolledSim sim({"--inputs", "11010010"});
  static const std::string port = sim.running() ? std::to_string(sim.port()) : std::string();
  return port;
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  return temp;
}

// A copy of the built DLL in the new folder `folder`, with a settings file pointing
// at the simulator (never Connect with default settings), loaded through the
// plugin loader, which takes any path; its exports are its members.
class PlantedModule : public loader::PluginExports {
 public:
  explicit PlantedModule(const std::wstring& folder) : folder_(folder) {
    CreateDirectoryW(ForFileCalls(folder_).c_str(), nullptr);
    dll_ = folder_ + L"\\Pinwatch.dll";
    settings_ = folder_ + L"\\Pinwatch.cfg";
    const std::string source = BuiltModulePath();
    CopyFileW(Widened(source).c_str(), ForFileCalls(dll_).c_str(), FALSE);
    StoreWide(settings_, LoopbackSettings(SimPort()));
    std::string error;
    library_ = loader::LoadedLibrary::Open(Utf8(dll_), error);
    if (library_ != nullptr) {
      loader::ResolvePluginExports(*library_, *this);
    }
  }
  ~PlantedModule() {
    library_.reset();
    DeleteFileW(ForFileCalls(dll_).c_str());
    DeleteFileW(ForFileCalls(settings_).c_str());
    RemoveDirectoryW(ForFileCalls(folder_).c_str());
  }
  PlantedModule(const PlantedModule&) = delete;
  PlantedModule& operator=(const PlantedModule&) = delete;

  HMODULE module() const {
    return library_ != nullptr ? static_cast<HMODULE>(library_->handle()) : nullptr;
  }
  const std::wstring& settingsPath() const { return settings_; }

  // Registers `host`, Connect, one poll of the simulator, Disconnect.
  void PollOnce(HostRecorder& host) const {
    SetCallbacks(&host, &HostRecorder::Log, nullptr, nullptr);
    SetSetVariableCallback(&HostRecorder::Set);
    ASSERT_EQ(Connect(), 0);
    const bool polled = host.WaitForSet("pinwatchConn", "1", std::chrono::seconds(15));
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_TRUE(polled) << "the simulator named in the folder's own file was not polled: "
                        << ::testing::PrintToString(host.Calls());
  }

 private:
  std::wstring folder_;
  std::wstring dll_;
  std::wstring settings_;
  std::unique_ptr<loader::LoadedLibrary> library_;
};

// A folder a mangled 8-bit path would name instead, with a settings file of its own.
class OtherFolder {
 public:
  explicit OtherFolder(const std::wstring& folder) : folder_(folder) {
    CreateDirectoryW(folder_.c_str(), nullptr);
    // Port 1 on the loopback: nothing answers there.
    StoreWide(settings(), LoopbackSettings(1));
  }
  ~OtherFolder() {
    DeleteFileW(settings().c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  OtherFolder(const OtherFolder&) = delete;
  OtherFolder& operator=(const OtherFolder&) = delete;

  std::wstring settings() const { return folder_ + L"\\Pinwatch.cfg"; }

 private:
  std::wstring folder_;
};

struct FolderCase {
  const char* name;
  std::wstring folderName;  // under the temporary folder; empty: see lengthOfSettingsPath
  std::size_t lengthOfSettingsPath;
  std::wstring lookAlikeName;  // the folder a best-fit 8-bit path names, or empty
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

class WineModuleFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(SimPort().empty()) << "run through the simulator launcher"; }
};

TEST_P(WineModuleFolderTest, OwnSettingsFileIsReadPolledAndWrittenBack) {
  const FolderCase& c = GetParam();
  std::wstring folder = TempFolder();
  if (!c.folderName.empty()) {
    folder += c.folderName;
  } else {
    const std::size_t fill = c.lengthOfSettingsPath - folder.size() - 9 - 13;
    folder += L"pinwatch-" + std::wstring(fill, L'd');
  }
  std::unique_ptr<OtherFolder> other;
  if (!c.lookAlikeName.empty()) {
    other = std::make_unique<OtherFolder>(TempFolder() + c.lookAlikeName);
  }
  const std::string otherBefore = other ? BytesWide(other->settings()) : std::string();

  PlantedModule planted(folder);
  ASSERT_NE(planted.module(), nullptr) << "the loader did not load it";
  if (c.lengthOfSettingsPath != 0) {
    ASSERT_EQ(planted.settingsPath().size(), c.lengthOfSettingsPath);
  }
  HostRecorder host;
  planted.PollOnce(host);

  const std::vector<std::string> lines = host.LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kGreeting);
  const std::string saved = BytesWide(planted.settingsPath());
  EXPECT_EQ(saved.compare(0, LoopbackSettings(SimPort()).size(), LoopbackSettings(SimPort())), 0)
      << saved;
  EXPECT_NE(saved.find("\r\nMaxUiLogLines=1000\r\n"), std::string::npos) << saved;
  for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
    EXPECT_EQ(line->find("<Pinwatch.dll> "), 0u) << *line;
    EXPECT_EQ(line->find("Failed to"), std::string::npos) << *line;
    EXPECT_EQ(line->find("could not be read whole"), std::string::npos) << *line;
    if (!c.lookAlikeName.empty()) {
      const std::string lookAlike(c.lookAlikeName.begin(), c.lookAlikeName.end());
      EXPECT_EQ(line->find("\\" + lookAlike + "\\"), std::string::npos)
          << "the log names another folder: " << *line;
    }
  }
  if (other) {
    EXPECT_EQ(BytesWide(other->settings()), otherBefore) << "another folder's file was written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WineModuleFolderTest,
    ::testing::Values(
        // Outside the code page: the 8-bit path holds '?' there.
        FolderCase{"Cyrillic", L"pinwatch-\u0416", 0, L""},
        FolderCase{"Chinese", L"pinwatch-\u68C0\u67E5", 0, L""},
        // Shown as a look-alike by best fit: the 8-bit path names pinwatch-L.
        FolderCase{"PolishLookAlike", L"pinwatch-\u0141", 0, L"pinwatch-L"},
        // The settings file fits the 8-bit calls, its temporary name (+4) does not.
        FolderCase{"SettingsPathOf258Characters", L"", 258, L""},
        FolderCase{"PathLongerThan260", L"pinwatch-" + std::wstring(231, L'd'), 0, L""}),
    [](const ::testing::TestParamInfo<FolderCase>& row) { return std::string(row.param.name); });

// pinwatch-host, started with a wide command line naming a plugin in C:\检查, loads it
// and runs it there with its own settings file.
TEST(WineHostFolder, PinwatchHostLoadsAPluginFromAFolderOutsideTheCodePage) {
  ASSERT_FALSE(SimPort().empty()) << "run through the simulator launcher";
  PlantedModule planted(L"C:\\\u68C0\u67E5");
  ASSERT_NE(planted.module(), nullptr);
  const std::wstring dll =
      planted.settingsPath().substr(0, planted.settingsPath().size() - 4) + L".dll";

  // The output goes to a file of its own, read once the host has ended: a pipe would
  // see its end only when every process holding its write end has gone, and Wine's
  // desktop process, started on the way, may inherit it and live on.
  const std::wstring outputPath =
      TempFolder() + L"pinwatch-host-output-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE outputFile = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(outputFile, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outputFile;
  startup.hStdError = outputFile;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::wstring host = Widened(WinePathOf(PINWATCH_HOST_PATH));
  std::wstring command = L"\"" + host + L"\" \"" + dll + L"\" --seconds 2 --quiet-lamps";
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(host.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(outputFile);
  ASSERT_NE(started, 0) << "cannot start " << WinePathOf(PINWATCH_HOST_PATH);
  // A bound that only a hang reaches: the host runs for 2 s.
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  const std::string output = BytesWide(outputPath);
  DeleteFileW(outputPath.c_str());
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "pinwatch-host did not end: " << output;

  EXPECT_EQ(status, 0u) << output;
  EXPECT_NE(output.find("log: <Pinwatch.dll> Device: Connect to 127.0.0.1:" + SimPort()),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("set pinwatchConn = 1"), std::string::npos) << output;
  EXPECT_NE(BytesWide(planted.settingsPath()).find("\r\nMaxUiLogLines=1000\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace pinwatch::test
