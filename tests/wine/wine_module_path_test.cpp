// Pinwatch.dll loaded from folders whose path the 8-bit file functions cannot give
// whole: a character outside the system's code page, and a path longer than 260
// characters. The module warns once the host registers its log, naming the path as
// the system gave it. No sockets; Connect is never called.
#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "wine/wine_plugin.h"

namespace pinwatch::testing {
namespace {

const std::string kGreeting = "Plugin DLL for LanTick PE-0-8 over HTTP loaded\n";

// The warning for `shownPath`, the path as the module reads it. Its log prefix names
// the file after the path's last backslash, so a cut path cuts the prefix too.
std::string Warning(const std::string& shownPath) {
  const std::string fileName = shownPath.substr(shownPath.rfind('\\') + 1);
  return "<" + fileName + "> Module path could not be read whole: " + shownPath + "\n";
}

// A copy of the built DLL in a new folder `name` under the temporary folder, loaded
// through the wide functions, which take any path.
class PlantedModule {
 public:
  explicit PlantedModule(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + name;
    CreateDirectoryW(folder_.c_str(), nullptr);
    dll_ = folder_ + L"\\Pinwatch.dll";
    const std::string source = WinePathOf(PINWATCH_DLL_PATH);
    CopyFileW(std::wstring(source.begin(), source.end()).c_str(), dll_.c_str(), FALSE);
    module_ = LoadLibraryW(dll_.c_str());
  }
  ~PlantedModule() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
    DeleteFileW(dll_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  PlantedModule(const PlantedModule&) = delete;
  PlantedModule& operator=(const PlantedModule&) = delete;

  HMODULE module() const { return module_; }
  // The module's path in the 8-bit form the system gives for it.
  std::string narrowPath() const {
    char buffer[1024] = {};
    const DWORD length = GetModuleFileNameA(module_, buffer, sizeof buffer);
    return std::string(buffer, length);
  }
  // Registers `host` and returns what it logged.
  std::vector<std::string> Register(HostRecorder& host) const {
    auto setCallbacks = reinterpret_cast<SetCallbacksFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "SetCallbacks")));
    setCallbacks(&host, &HostRecorder::Log, nullptr, nullptr);
    return host.LogLines();
  }

 private:
  std::wstring folder_;
  std::wstring dll_;
  HMODULE module_ = nullptr;
};

// How the 8-bit file functions' code page treats `candidate`.
enum class Shown { kAsItself, kAsLookAlike, kNot };

Shown HowTheCodePageShows(wchar_t candidate) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  char converted[8];
  BOOL usedDefault = FALSE;
  const int exact = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, &candidate, 1, converted,
                                        sizeof converted, nullptr, &usedDefault);
  if (exact > 0 && !usedDefault) {
    return Shown::kAsItself;
  }
  usedDefault = FALSE;
  const int fitted = WideCharToMultiByte(codePage, 0, &candidate, 1, converted, sizeof converted,
                                         nullptr, &usedDefault);
  return fitted > 0 && !usedDefault ? Shown::kAsLookAlike : Shown::kNot;
}

// The first of `candidates` that the code page shows as `how`, or 0.
wchar_t FirstShown(Shown how, std::initializer_list<wchar_t> candidates) {
  for (wchar_t candidate : candidates) {
    if (HowTheCodePageShows(candidate) == how) {
      return candidate;
    }
  }
  return 0;
}

// Loads the module from a folder named with `character`, expects the warning and
// returns the path as the 8-bit functions give it.
std::string ExpectWarningForFolderWith(wchar_t character) {
  PlantedModule planted(std::wstring(L"pinwatch-") + character);
  EXPECT_NE(planted.module(), nullptr) << "LoadLibraryW failed";
  if (planted.module() == nullptr) {
    return std::string();
  }
  const std::string path = planted.narrowPath();
  EXPECT_NE(path.find("\\Pinwatch.dll"), std::string::npos) << path;

  HostRecorder host;
  EXPECT_EQ(planted.Register(host), (std::vector<std::string>{kGreeting, Warning(path)}));
  return path;
}

TEST(WineModulePath, FolderWithACharacterOutsideTheCodePageIsReported) {
  const wchar_t foreign = FirstShown(Shown::kNot, {L'\u0416', L'\u4E2D', L'\u05D0'});
  if (foreign == 0) {
    GTEST_SKIP() << "this code page shows every candidate character";
  }
  ExpectWarningForFolderWith(foreign);
}

TEST(WineModulePath, FolderWithACharacterShownAsALookAlikeIsReported) {
  // The 8-bit name then holds no '?' but names another folder.
  const wchar_t lookAlike = FirstShown(Shown::kAsLookAlike, {L'\u0101', L'\u0107', L'\u0141'});
  if (lookAlike == 0) {
    GTEST_SKIP() << "this code page shows no candidate as a look-alike";
  }
  const std::string path = ExpectWarningForFolderWith(lookAlike);
  EXPECT_EQ(path.find('?'), std::string::npos) << "shown as '?', not as a look-alike: " << path;
}

TEST(WineModulePath, PathLongerThanTheLimitIsReportedCut) {
  // One folder of 240 characters under the temporary folder: with the file name the
  // path is well beyond 260 characters.
  PlantedModule planted(L"pinwatch-" + std::wstring(231, L'd'));
  ASSERT_NE(planted.module(), nullptr) << "LoadLibraryW failed";
  const std::string path = planted.narrowPath();
  ASSERT_GT(path.size(), 260u) << path;

  HostRecorder host;
  EXPECT_EQ(planted.Register(host),
            (std::vector<std::string>{kGreeting, Warning(path.substr(0, 260))}));
}

}  // namespace
}  // namespace pinwatch::testing
