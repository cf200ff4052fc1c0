// WinePlugin: a private copy of Pinwatch.dll in a fresh folder, loaded with
// LoadLibraryA the way the host loads it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pinwatch/plugin_api.h"

namespace pinwatch::testing {

class WinePlugin {
 public:
  WinePlugin();  // copies the built DLL (PINWATCH_DLL_PATH, a Unix path) and loads it
  ~WinePlugin();
  WinePlugin(const WinePlugin&) = delete;
  WinePlugin& operator=(const WinePlugin&) = delete;

  HMODULE module() const { return module_; }
  // Unloads the module now (FreeLibrary), as a host does; the files stay until
  // destruction. The exports must not be called afterwards.
  void Unload();
  const std::string& dllPath() const { return dllPath_; }
  std::string settingsPath() const { return folder_ + "\\Pinwatch.cfg"; }
  void WriteSettings(const std::string& text) const;
  std::string ReadSettings() const;
  FARPROC Proc(const char* name) const { return GetProcAddress(module_, name); }
  template <typename Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(Proc(name)));
  }

 private:
  std::string folder_;
  std::string dllPath_;
  HMODULE module_ = nullptr;
};

// The Wine path of a Unix path (drive Z: maps the Unix root).
std::string WinePathOf(const std::string& unixPath);

// Names in the module's export directory, read from its image.
std::vector<std::string> ExportedNames(HMODULE module);

}  // namespace pinwatch::testing
