// Plugin: Connect and Disconnect over the settings, the device and the publisher.
#include "plugin/plugin.h"

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/module_paths.h"

namespace pinwatch {
namespace {

// How long an unload waits for the polling thread. Stopping takes milliseconds, as
// every wait of the thread wakes on the request; only a host callback that does not
// return (one that waits for the host's unloading thread, say) runs into the bound.
constexpr int kUnloadBoundMs = 5000;

}  // namespace

Plugin::Plugin(const HostCallbacks& host, const std::string& modulePath, char separator)
    : Plugin(host, ModulePathReading{modulePath, modulePath, true}, separator) {}

Plugin::Plugin(const HostCallbacks& host, const ModulePathReading& module, char separator)
    : publisher_(host, module.path, separator),
      settingsPath_(module.whole ? ReplaceExtension(module.filePath, ".cfg", separator)
                                 : std::string()) {}

Plugin::~Plugin() {
  // The cookie stays: a callback already on its way still gets the host's own.
  HostCallbacks& host = PluginHostCallbacks();
  host.SetCallbacks(host.cookie(), nullptr, nullptr, nullptr);
  host.SetSetVariableCallback(nullptr);
  host.SetClearVariableCallback(nullptr);
  device_.EndForUnload(kUnloadBoundMs);
}

int Plugin::Connect() {
  ScopedLock<Mutex> lock(hostLock_);
  if (device_.IsRunning()) {
    // Never two polling threads: a repeated Connect starts afresh.
    device_.Stop();
  }
  settings_.Load(settingsPath_);
  PINWATCH_LOG("Setting loaded");
  device_.SetStateCallback(&StatePublisher::StateAdapter, &publisher_);
  device_.SetTickCallback(&StatePublisher::TickAdapter, &publisher_);
  device_.Configure(settings_.device.Address, settings_.device.Port, kPollPeriodMs);
  return device_.Start();
}

int Plugin::Disconnect() {
  // Held while the polling thread is waited for: that thread never takes it.
  ScopedLock<Mutex> lock(hostLock_);
  // Settings decides whether the file may be written (not before a Load, never a
  // file it could not read).
  settings_.Save(settingsPath_);
  device_.Stop();
  return 0;
}

}  // namespace pinwatch
