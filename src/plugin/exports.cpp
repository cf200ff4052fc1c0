// The module's exported functions: the host's telephony-plugin interface. Most of it
// serves telephony plugins and is answered with harmless no-ops; Connect and
// Disconnect start and stop polling the I/O module.
#include <type_traits>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/system.h"
#include "pinwatch/plugin_api.h"
#include "plugin/module_lifetime.h"
#include "plugin/plugin.h"

namespace {

// The plugin-wide objects, built when the module is loaded and destroyed in the
// reverse order when it is unloaded; an unload while polling ends the polling first
// (~Plugin). The log prefix comes first, so that it outlives the polling thread.
const std::string& logPrefix = pinwatch::LogPrefix();
pinwatch::Plugin thePlugin(pinwatch::PluginHostCallbacks(), pinwatch::modulePath());

constexpr PhoneInterfaceDescription kInterfaceDescription = {1, 0};
PhoneCapabilities capabilities = {0, 0};

constexpr char kGreeting[] = "Plugin DLL for LanTick PE-0-8 over HTTP loaded\n";

}  // namespace

void pinwatch::ModuleEndsWithProcess() { thePlugin.LeavePollingToProcessExit(); }

extern "C" {

PINWATCH_EXPORT void PINWATCH_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* out) {
  if (out != nullptr) {
    out->first = kInterfaceDescription.first;
    out->second = kInterfaceDescription.second;
  }
}

PINWATCH_EXPORT void PINWATCH_CALL SetCallbacks(void* cookie, LogCallback log,
                                                OpaqueHostCallback second,
                                                OpaqueHostCallback third) {
  pinwatch::PluginHostCallbacks().SetCallbacks(cookie, log, second, third);
  if (log != nullptr) {
    // Straight to the host: no prefix, no line building.
    log(cookie, kGreeting);
  }
}

PINWATCH_EXPORT void PINWATCH_CALL GetPhoneCapabilities(PhoneCapabilities** out) {
  if (out != nullptr) {
    *out = &capabilities;
  }
}

PINWATCH_EXPORT int PINWATCH_CALL ShowSettings(void* parentWindow) {
  return pinwatch::ShowInformationBox(parentWindow, "No additional settings.", "Device DLL");
}

PINWATCH_EXPORT int PINWATCH_CALL Connect() { return thePlugin.Connect(); }

PINWATCH_EXPORT int PINWATCH_CALL Disconnect() { return thePlugin.Disconnect(); }

PINWATCH_EXPORT int PINWATCH_CALL GetPhoneSettings(PhoneSettings* settings) {
  if (settings != nullptr) {
    settings->first = 1;
  }
  capabilities.settingsRead = 1;
  return 0;
}

PINWATCH_EXPORT int PINWATCH_CALL SavePhoneSettings(PhoneSettings* /*settings*/) { return 0; }

PINWATCH_EXPORT int PINWATCH_CALL SetRegistrationState(int /*state*/) { return 0; }

PINWATCH_EXPORT int PINWATCH_CALL SetCallState(int /*state*/, int /*detail*/) { return 0; }

PINWATCH_EXPORT int PINWATCH_CALL Ring(int /*state*/) { return 0; }

PINWATCH_EXPORT void PINWATCH_CALL SetPagingTxCallback(OpaqueHostCallback callback) {
  pinwatch::PluginHostCallbacks().SetPagingTxCallback(callback);
}

PINWATCH_EXPORT int PINWATCH_CALL SetPagingTxState(int /*state*/) { return 0; }

PINWATCH_EXPORT void PINWATCH_CALL SetClearDialCallback(OpaqueHostCallback callback) {
  pinwatch::PluginHostCallbacks().SetClearDialCallback(callback);
}

PINWATCH_EXPORT void PINWATCH_CALL SetSetVariableCallback(SetVariableCallback callback) {
  pinwatch::PluginHostCallbacks().SetSetVariableCallback(callback);
}

PINWATCH_EXPORT void PINWATCH_CALL SetClearVariableCallback(ClearVariableCallback callback) {
  pinwatch::PluginHostCallbacks().SetClearVariableCallback(callback);
}

}  // extern "C"

// A slip in a calling convention or a signature breaks the host's calls: catch it here.
static_assert(
    std::is_same_v<decltype(&GetPhoneInterfaceDescription), GetPhoneInterfaceDescriptionFn>);
static_assert(std::is_same_v<decltype(&SetCallbacks), SetCallbacksFn>);
static_assert(std::is_same_v<decltype(&GetPhoneCapabilities), GetPhoneCapabilitiesFn>);
static_assert(std::is_same_v<decltype(&ShowSettings), ShowSettingsFn>);
static_assert(std::is_same_v<decltype(&Connect), ConnectFn>);
static_assert(std::is_same_v<decltype(&Disconnect), DisconnectFn>);
static_assert(std::is_same_v<decltype(&GetPhoneSettings), GetPhoneSettingsFn>);
static_assert(std::is_same_v<decltype(&SavePhoneSettings), SavePhoneSettingsFn>);
static_assert(std::is_same_v<decltype(&SetRegistrationState), SetRegistrationStateFn>);
static_assert(std::is_same_v<decltype(&SetCallState), SetCallStateFn>);
static_assert(std::is_same_v<decltype(&Ring), RingFn>);
static_assert(std::is_same_v<decltype(&SetPagingTxCallback), SetPagingTxCallbackFn>);
static_assert(std::is_same_v<decltype(&SetPagingTxState), SetPagingTxStateFn>);
static_assert(std::is_same_v<decltype(&SetClearDialCallback), SetClearDialCallbackFn>);
static_assert(std::is_same_v<decltype(&SetSetVariableCallback), SetSetVariableCallbackFn>);
static_assert(std::is_same_v<decltype(&SetClearVariableCallback), SetClearVariableCallbackFn>);
