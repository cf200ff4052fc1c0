// LoadedPlugin: a private copy of Pinwatch.so in a fresh folder, loaded with dlopen
// and driven through its exports the way the host does.
#pragma once

#include <string>
#include <vector>

#include "pinwatch/plugin_api.h"
#include "support/host_recorder.h"

namespace pinwatch::testing {

class LoadedPlugin {
 public:
  // Copies `modulePath` into a new folder under /tmp and loads the copy.
  explicit LoadedPlugin(const std::string& modulePath);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool loaded() const { return handle_ != nullptr && missingExports_.empty(); }
  const std::vector<std::string>& missingExports() const { return missingExports_; }
  const std::string& folder() const { return folder_; }
  std::string settingsPath() const { return folder_ + "/Pinwatch.cfg"; }
  void WriteSettings(const std::string& text) const;
  std::string ReadSettings() const;  // empty when there is no file

  // The host's usual start: description, callbacks (with `recorder` as cookie),
  // capabilities and settings record.
  void RegisterHost(HostRecorder& recorder);

  // Unloads the module now (dlclose), as a host does; the folder stays until
  // destruction. The exports must not be called afterwards.
  void Unload();

  template <typename Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }
  GetPhoneInterfaceDescriptionFn GetPhoneInterfaceDescription;
  SetCallbacksFn SetCallbacks;
  GetPhoneCapabilitiesFn GetPhoneCapabilities;
  ShowSettingsFn ShowSettings;
  ConnectFn Connect;
  DisconnectFn Disconnect;
  GetPhoneSettingsFn GetPhoneSettings;
  SavePhoneSettingsFn SavePhoneSettings;
  SetRegistrationStateFn SetRegistrationState;
  SetCallStateFn SetCallState;
  RingFn Ring;
  SetPagingTxCallbackFn SetPagingTxCallback;
  SetPagingTxStateFn SetPagingTxState;
  SetClearDialCallbackFn SetClearDialCallback;
  SetSetVariableCallbackFn SetSetVariableCallback;
  SetClearVariableCallbackFn SetClearVariableCallback;

 private:
  void* Symbol(const char* name) const;
  void* handle_ = nullptr;
  std::string folder_;
  std::vector<std::string> missingExports_;
};

// True when this process sits in a network namespace whose only interface is lo.
bool InLoopbackOnlyNamespace();

}  // namespace pinwatch::testing
