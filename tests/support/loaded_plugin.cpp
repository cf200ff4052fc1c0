// LoadedPlugin for the module-level tests, natively and under Wine.
#include "support/loaded_plugin.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace pinwatch::test {
namespace {

namespace fs = std::filesystem;

// A new, empty folder under the system's temporary directory.
std::string MakeFreshFolder() {
  // The clock is mixed into the seed because random_device may be deterministic on some platforms.
  std::random_device entropy;
  std::mt19937_64 random(
      entropy() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = temp / ("pinwatch-test-" + std::to_string(random() % 1000000000));
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another try and success means the folder is new. After 100 failures the empty string tells
    // the constructor to give up.
    if (fs::create_directory(folder, error)) {
      return folder.string();
    }
  }
  return std::string();
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& modulePath) : LoadedPlugin(modulePath, "") {}

// Loads a private copy, so each instance has its own module file and its own settings file beside
// it. A failing step does not throw: it leaves its reason in missingExports_ and returns early, so
// check that list before calling any export.
LoadedPlugin::LoadedPlugin(const std::string& modulePath, const std::string& copyName) {
  folder_ = MakeFreshFolder();
  if (folder_.empty()) {
    missingExports_.push_back("no temporary folder");
    return;
  }
  const fs::path name = copyName.empty() ? fs::path(modulePath).filename() : fs::path(copyName);
  modulePath_ = (fs::path(folder_) / name).string();
  std::error_code copyError;
  if (!fs::copy_file(modulePath, modulePath_, copyError)) {
    missingExports_.push_back("copy: " + copyError.message());
    return;
  }
  std::string error;
  library_ = loader::LoadedLibrary::Open(modulePath_, error);
  if (library_ == nullptr) {
    missingExports_.push_back("load: " + error);
    return;
  }
  // Fills the PluginExports base of this object; the list is then whatever could not be resolved.
  missingExports_ = loader::ResolvePluginExports(*library_, *this);
}

LoadedPlugin::~LoadedPlugin() {
  // Unloaded before the folder is removed, because Windows does not delete a DLL that is still
  // loaded.
  Unload();
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

void LoadedPlugin::Unload() {
  library_.reset();
  // Overwrites the resolved exports, whose addresses must not be used once the library is gone. A
  // second Unload, as from the destructor, changes nothing more.
  static_cast<loader::PluginExports&>(*this) = loader::PluginExports();
}

// Only the extension changes: a copy named Pinwatch.so has its settings in Pinwatch.cfg in the
// same folder.
std::string LoadedPlugin::settingsPath() const {
  return fs::path(modulePath_).replace_extension(".cfg").string();
}

void LoadedPlugin::WriteSettings(const std::string& text) const {
  // Binary mode keeps "\r\n" as written on each platform. Old content is replaced, and the
  // temporary stream closes the file before the method returns.
  std::ofstream(settingsPath(), std::ios::binary) << text;
}

// Gives an empty string when the file does not exist.
std::string LoadedPlugin::ReadSettings() const {
  std::ifstream in(settingsPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void LoadedPlugin::RegisterHost(HostRecorder& recorder) {
  // The recorder's address serves as the cookie that its static callbacks cast back, so the
  // recorder must outlive the module's calls.
  RegisterHost(&recorder, &HostRecorder::Log, &HostRecorder::Set, &HostRecorder::Clear);
}

// Calls the exports directly, so they must have been resolved. What the getters fill in is
// dropped.
void LoadedPlugin::RegisterHost(void* cookie, LogCallback log, SetVariableCallback set,
                                ClearVariableCallback clear) {
  PhoneInterfaceDescription description{};
  GetPhoneInterfaceDescription(&description);
  SetCallbacks(cookie, log, nullptr, nullptr);
  SetSetVariableCallback(set);
  SetClearVariableCallback(clear);
  PhoneCapabilities* capabilities = nullptr;
  GetPhoneCapabilities(&capabilities);
  PhoneSettings settings{};
  GetPhoneSettings(&settings);
}

bool InLoopbackOnlyNamespace() {
  std::ifstream devices("/proc/self/net/dev");
  std::string line;
  int lineNumber = 0;
  bool sawLoopback = false;
  while (std::getline(devices, line)) {
    if (++lineNumber <= 2) {
      continue;  // headers
    }
    const std::size_t colon = line.find(':');
    // The name is right-aligned before the colon: "    lo: 0" gives "    lo", then "lo" once the
    // spaces are erased.
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") {
      return false;
    }
    sawLoopback = true;
  }
  // False if no interface was listed, which includes systems where the file cannot be opened.
  return sawLoopback;
}

}  // namespace pinwatch::test
