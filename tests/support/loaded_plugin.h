// LoadedPlugin: a private copy of the built plugin (Pinwatch.so natively,
// Pinwatch.dll under Wine) in a fresh folder, loaded through the same loader as
// pinwatch-host (tools/loader) and driven through its exports the way the host
// does. The exports are its members: plugin.Connect(), plugin.Disconnect(), ...
//
// The folder and everything in it go with the object; the module is unloaded
// first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loader/library_loader.h"
#include "loader/plugin_exports.h"
#include "pinwatch/plugin_api.h"
#include "support/host_recorder.h"

namespace pinwatch::test {

class LoadedPlugin : public loader::PluginExports {
 public:
  // Copies `modulePath` (a path as this process sees it) into a new temporary
  // folder under the same file name and loads the copy.
  explicit LoadedPlugin(const std::string& modulePath);
  // The same under the file name `copyName`; under the module's own when it is empty.
  LoadedPlugin(const std::string& modulePath, const std::string& copyName);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // Loaded, and all 16 exports found.
  bool loaded() const { return library_ != nullptr && missingExports_.empty(); }
  // The exports not found, or the loader's reason when the module did not load.
  const std::vector<std::string>& missingExports() const { return missingExports_; }
  const std::string& folder() const { return folder_; }
  // The loaded copy.
  const std::string& modulePath() const { return modulePath_; }
  // The settings file beside the copy, as the plugin names it.
  std::string settingsPath() const;
  void WriteSettings(const std::string& text) const;
  std::string ReadSettings() const;  // empty when there is no file

  // The host's usual start: description, callbacks (with `recorder` as cookie),
  // capabilities and settings record.
  void RegisterHost(HostRecorder& recorder);
  // The same with a host's own callbacks and cookie.
  void RegisterHost(void* cookie, LogCallback log, SetVariableCallback set,
                    ClearVariableCallback clear);

  // Unloads the module now (dlclose / FreeLibrary), as a host does; the folder
  // stays until destruction. The exports must not be called afterwards.
  void Unload();

  // The platform's module handle; null when the module did not load.
  void* handle() const { return library_ ? library_->handle() : nullptr; }
  void* Symbol(const char* name) const { return library_ ? library_->Symbol(name) : nullptr; }

 private:
  std::string folder_;
  std::string modulePath_;
  std::unique_ptr<loader::LoadedLibrary> library_;
  std::vector<std::string> missingExports_;
};

// True when this process sits in a network namespace whose only interface is lo.
bool InLoopbackOnlyNamespace();

}  // namespace pinwatch::test
