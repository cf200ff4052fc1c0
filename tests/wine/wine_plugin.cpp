// WinePlugin and WineHost for the tests of the Windows module under Wine.
#include "wine/wine_plugin.h"

#include <fstream>
#include <sstream>

namespace pinwatch::testing {

void __stdcall WineHost::Log(void* cookie, const char* text) {
  auto* self = static_cast<WineHost*>(cookie);
  std::lock_guard<std::mutex> lock(self->mutex);
  self->calls.push_back(std::string("log ") + text);
  self->cookies.push_back(cookie);
}

int __stdcall WineHost::Set(void* cookie, const char* name, const char* value) {
  auto* self = static_cast<WineHost*>(cookie);
  std::lock_guard<std::mutex> lock(self->mutex);
  self->calls.push_back(std::string("set ") + name + "=" + value);
  self->cookies.push_back(cookie);
  return 0;
}

int __stdcall WineHost::Clear(void* cookie, const char* name) {
  auto* self = static_cast<WineHost*>(cookie);
  std::lock_guard<std::mutex> lock(self->mutex);
  self->calls.push_back(std::string("clear ") + name);
  self->cookies.push_back(cookie);
  return 0;
}

std::vector<std::string> WineHost::Calls() const {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

bool WineHost::WaitFor(const std::string& call, DWORD timeoutMs) const {
  const DWORD start = GetTickCount();
  for (;;) {
    for (const std::string& c : Calls()) {
      if (c == call) {
        return true;
      }
    }
    if (GetTickCount() - start > timeoutMs) {
      return false;
    }
    Sleep(20);
  }
}

std::string WinePathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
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
  if (module_ != nullptr) {
    FreeLibrary(module_);
  }
  DeleteFileA(settingsPath().c_str());
  DeleteFileA(dllPath_.c_str());
  RemoveDirectoryA(folder_.c_str());
}

void WinePlugin::WriteSettings(const std::string& text) const {
  std::ofstream(settingsPath(), std::ios::binary) << text;
}

std::string WinePlugin::ReadSettings() const {
  std::ifstream in(settingsPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ExportedNames(HMODULE module) {
  std::vector<std::string> names;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) {
    return names;
  }
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  }
  return names;
}

}  // namespace pinwatch::testing
