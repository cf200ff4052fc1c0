// WinePlugin for the tests of the Windows module under Wine.
#include "wine/wine_plugin.h"

#include <fstream>
#include <sstream>

namespace pinwatch::testing {

// Gives each WinePlugin a temporary folder of its own, so that one instance's DLL and settings
// file don't mix with another's. The constructor makes the folder, copies the DLL in and loads
// that copy; no step is checked, and a failed load shows only as a null module(). The destructor
// undoes this in reverse.
std::string WinePathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  // "/tmp/a.dll" becomes "Z:\tmp\a.dll".
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return path;
}

WinePlugin::WinePlugin() {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  char folder[MAX_PATH + 1] = {};
  GetTempFileNameA(temp, "pw", 0, folder);  // creates a file: make it a folder instead
  DeleteFileA(folder);
  CreateDirectoryA(folder, nullptr);
  folder_ = folder;
  dllPath_ = folder_ + "\\Pinwatch.dll";
  CopyFileA(WinePathOf(PINWATCH_DLL_PATH).c_str(), dllPath_.c_str(), FALSE);
  module_ = LoadLibraryA(dllPath_.c_str());
}

WinePlugin::~WinePlugin() {
  // Unload first: Windows does not delete a DLL that is still loaded, and RemoveDirectoryA needs
  // an empty folder.
  Unload();
  DeleteFileA(settingsPath().c_str());
  DeleteFileA(dllPath_.c_str());
  RemoveDirectoryA(folder_.c_str());
}

void WinePlugin::Unload() {
  // The destructor calls this again after an explicit Unload; the null check keeps FreeLibrary to
  // one call per load.
  if (module_ != nullptr) {
    FreeLibrary(module_);
    module_ = nullptr;
  }
}

void WinePlugin::WriteSettings(const std::string& text) const {
  // Binary mode keeps "\r\n" as given; the temporary stream closes the file when the statement
  // ends.
  std::ofstream(settingsPath(), std::ios::binary) << text;
}

std::string WinePlugin::ReadSettings() const {
  std::ifstream in(settingsPath(), std::ios::binary);
  std::ostringstream text;
  // A missing file yields an empty string.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ExportedNames(HMODULE module) {
  std::vector<std::string> names;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // An HMODULE is the address of the mapped image, so offsets in the headers are added to base.
  // The 32-bit header layout fits only a 32-bit module.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) {
    return names;
  }
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  // Exports that have only an ordinal are not listed here.
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  }
  return names;
}

}  // namespace pinwatch::testing
