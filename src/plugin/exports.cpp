// The module's exported functions: the host's telephony-plugin interface. Most of it
// serves telephony plugins and is answered with harmless no-ops; Connect and
// Disconnect start and stop polling the I/O module.
//
// Every export runs its body through GuardedExport, so that nothing thrown inside the
// module reaches the host; a caught exception yields the export's failure value (1
// for Connect, the only failure it reports; 0 wherever none is specified).
#include <type_traits>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/system.h"
#include "pinwatch/plugin_api.h"
#include "plugin/export_guard.h"
#include "plugin/module_lifetime.h"
#include "plugin/plugin.h"

namespace {

using pinwatch::GuardedExport;

// The plugin-wide objects, built when the module is loaded and destroyed in the
// reverse order when it is unloaded; an unload while polling ends the polling first
// (~ModulePlugin), and keeps the plugin when its thread could not be ended. The log
// prefix comes first; the teardown never destroys it (log.cpp).
const std::string& logPrefix = pinwatch::LogPrefix();
pinwatch::ModulePlugin thePlugin(pinwatch::PluginHostCallbacks(), pinwatch::ReadModulePath());

constexpr PhoneInterfaceDescription kInterfaceDescription = {1, 0};
// The host reads the record directly; the plugin's writes take capabilitiesLock. Not
// the plugin-wide lock: a host may ask from inside a callback of the polling thread
// while Disconnect holds that one and waits for the thread.
PhoneCapabilities capabilities = {0, 0};
// Lock order: a leaf, held for one store only.
pinwatch::Mutex capabilitiesLock;

constexpr char kGreeting[] = "Plugin DLL for LanTick PE-0-8 over HTTP loaded\n";

// Connect's one failure: it did not start polling.
constexpr int kConnectFailed = 1;

}  // namespace

void pinwatch::ModuleEndsWithProcess() { thePlugin.LeaveToProcessExit(); }

extern "C" {

PINWATCH_EXPORT void PINWATCH_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* out) {
  GuardedExport(__func__, [&] {
    if (out != nullptr) {
      out->first = kInterfaceDescription.first;
      out->second = kInterfaceDescription.second;
    }
  });
}

PINWATCH_EXPORT void PINWATCH_CALL SetCallbacks(void* cookie, LogCallback log,
                                                OpaqueHostCallback second,
                                                OpaqueHostCallback third) {
  if (pinwatch::ModuleIsInert()) {
    // The one callback an inert module still speaks to, when the host calls it.
    pinwatch::KeepInertLogCallback(cookie, log);
  }
  GuardedExport(__func__, [&] {
    pinwatch::PluginHostCallbacks().SetCallbacks(cookie, log, second, third);
    if (log != nullptr) {
      // No prefix, no line building; through the registry's gate as every line.
      pinwatch::PluginHostCallbacks().LogText(kGreeting);
      // The first moment the host can hear of it: from a path that is not whole, the
      // settings file beside the module cannot be found.
      const pinwatch::ModulePathReading modulePath = pinwatch::ReadModulePath();
      if (!modulePath.whole) {
        PINWATCH_LOG("Module path could not be read whole: %s", modulePath.path.c_str());
      }
    }
  });
}

PINWATCH_EXPORT void PINWATCH_CALL GetPhoneCapabilities(PhoneCapabilities** out) {
  GuardedExport(__func__, [&] {
    if (out != nullptr) {
      *out = &capabilities;
    }
  });
}

PINWATCH_EXPORT int PINWATCH_CALL ShowSettings(void* parentWindow) {
  return GuardedExport(__func__, 0, [&] {
    return pinwatch::ShowInformationBox(parentWindow, "No additional settings.", "Device DLL");
  });
}

PINWATCH_EXPORT int PINWATCH_CALL Connect() {
  return GuardedExport(__func__, kConnectFailed, [] { return thePlugin->Connect(); });
}

PINWATCH_EXPORT int PINWATCH_CALL Disconnect() {
  return GuardedExport(__func__, 0, [] { return thePlugin->Disconnect(); });
}

PINWATCH_EXPORT int PINWATCH_CALL GetPhoneSettings(PhoneSettings* settings) {
  return GuardedExport(__func__, 0, [&] {
    if (settings != nullptr) {
      settings->first = 1;
    }
    pinwatch::ScopedLock<pinwatch::Mutex> lock(capabilitiesLock);
    capabilities.settingsRead = 1;
    return 0;
  });
}

PINWATCH_EXPORT int PINWATCH_CALL SavePhoneSettings(PhoneSettings* /*settings*/) {
  return GuardedExport(__func__, 0, [] { return 0; });
}

PINWATCH_EXPORT int PINWATCH_CALL SetRegistrationState(int /*state*/) {
  return GuardedExport(__func__, 0, [] { return 0; });
}

PINWATCH_EXPORT int PINWATCH_CALL SetCallState(int /*state*/, int /*detail*/) {
  return GuardedExport(__func__, 0, [] { return 0; });
}

PINWATCH_EXPORT int PINWATCH_CALL Ring(int /*state*/) {
  return GuardedExport(__func__, 0, [] { return 0; });
}

PINWATCH_EXPORT void PINWATCH_CALL SetPagingTxCallback(OpaqueHostCallback callback) {
  GuardedExport(__func__, [&] { pinwatch::PluginHostCallbacks().SetPagingTxCallback(callback); });
}

PINWATCH_EXPORT int PINWATCH_CALL SetPagingTxState(int /*state*/) {
  return GuardedExport(__func__, 0, [] { return 0; });
}

PINWATCH_EXPORT void PINWATCH_CALL SetClearDialCallback(OpaqueHostCallback callback) {
  GuardedExport(__func__, [&] { pinwatch::PluginHostCallbacks().SetClearDialCallback(callback); });
}

PINWATCH_EXPORT void PINWATCH_CALL SetSetVariableCallback(SetVariableCallback callback) {
  GuardedExport(__func__,
                [&] { pinwatch::PluginHostCallbacks().SetSetVariableCallback(callback); });
}

PINWATCH_EXPORT void PINWATCH_CALL SetClearVariableCallback(ClearVariableCallback callback) {
  GuardedExport(__func__,
                [&] { pinwatch::PluginHostCallbacks().SetClearVariableCallback(callback); });
}

}  // extern "C"

// A slip in a calling convention or a signature breaks the host's calls: every
// export of the list in plugin_api.h is checked against its type here (and one that
// the list names but this file lacks does not compile).
#define PINWATCH_CHECK_EXPORT_TYPE(name)                     \
  static_assert(std::is_same_v<decltype(&(name)), name##Fn>, \
                #name " does not have the type " #name "Fn of plugin_api.h");
PINWATCH_FOR_EACH_EXPORT(PINWATCH_CHECK_EXPORT_TYPE)
#undef PINWATCH_CHECK_EXPORT_TYPE
