// WinePlugin: the built Pinwatch.dll as a LoadedPlugin under Wine (a private copy
// in a fresh folder, loaded by its full path the way the host loads it), with the
// Windows views the module tests need.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/loaded_plugin.h"
#include "support/module_setup.h"

namespace pinwatch::test {

// The Wine path of a Unix path (drive Z: maps the Unix root).
std::string WinePathOf(const std::string& unixPath);

class WinePlugin : public LoadedPlugin {
 public:
  // Copies the DLL at `path` (by default the built one) and loads it.
  explicit WinePlugin(const std::string& path = BuiltModulePath()) : LoadedPlugin(path) {}
  WinePlugin(const std::string& path, const std::string& copyName) : LoadedPlugin(path, copyName) {}

  HMODULE module() const { return static_cast<HMODULE>(handle()); }
  const std::string& dllPath() const { return modulePath(); }
  FARPROC Proc(const char* name) const { return GetProcAddress(module(), name); }
};

// Names in the module's export directory, read from its image.
std::vector<std::string> ExportedNames(HMODULE module);

}  // namespace pinwatch::test
