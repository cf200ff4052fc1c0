// PluginExports: the plugin's 16 functions, typed as the host declares them, found
// in a loaded library by their plain names.
//
// Contract: the pointers are valid while the library stays loaded. Resolution
// never calls into the plugin.
#pragma once

#include <string>
#include <vector>

#include "host/library_loader.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch::host {

struct PluginExports {
  GetPhoneInterfaceDescriptionFn GetPhoneInterfaceDescription = nullptr;
  SetCallbacksFn SetCallbacks = nullptr;
  GetPhoneCapabilitiesFn GetPhoneCapabilities = nullptr;
  ShowSettingsFn ShowSettings = nullptr;
  ConnectFn Connect = nullptr;
  DisconnectFn Disconnect = nullptr;
  GetPhoneSettingsFn GetPhoneSettings = nullptr;
  SavePhoneSettingsFn SavePhoneSettings = nullptr;
  SetRegistrationStateFn SetRegistrationState = nullptr;
  SetCallStateFn SetCallState = nullptr;
  RingFn Ring = nullptr;
  SetPagingTxCallbackFn SetPagingTxCallback = nullptr;
  SetPagingTxStateFn SetPagingTxState = nullptr;
  SetClearDialCallbackFn SetClearDialCallback = nullptr;
  SetSetVariableCallbackFn SetSetVariableCallback = nullptr;
  SetClearVariableCallbackFn SetClearVariableCallback = nullptr;
};

// Fills `exports` from `library` and returns the names it lacks, in the host's
// order (empty: all 16 found). Missing entries stay null.
std::vector<std::string> ResolvePluginExports(const LoadedLibrary& library, PluginExports& exports);

}  // namespace pinwatch::host
