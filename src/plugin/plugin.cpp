// Plugin: Connect and Disconnect over the settings, the device and the publisher.
#include "plugin/plugin.h"

#include <cstdio>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/module_paths.h"

namespace pinwatch {
namespace {

// How long an unload waits for the polling thread. Stopping takes milliseconds, as
// every wait of the thread wakes on the request; only a host callback that does not
// return (one that waits for the host's unloading thread, say) runs into the bound.
constexpr int kUnloadBoundMs = 5000;

bool FileExists(const std::string& path) {
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    return true;
  }
  return false;
}

// Names the file the settings came from, so that a user who edited another file (a
// copy the editor or the system made) sees it. An unreadable file was logged by Load.
void LogSettingsSource(const Settings& settings, const std::string& path) {
  const char* address = settings.device.Address.c_str();
  const int port = settings.device.Port;
  switch (settings.source()) {
    case Settings::Source::kRead:
      PINWATCH_LOG("Settings: read %s, module at %s port %d", path.c_str(), address, port);
      break;
    case Settings::Source::kMissing:
      PINWATCH_LOG("Settings: no file at %s, using the defaults: module at %s port %d",
                   path.c_str(), address, port);
      break;
    case Settings::Source::kUnread:
    case Settings::Source::kNotLoaded:
      PINWATCH_LOG("Settings: %s not read, using module at %s port %d", path.c_str(), address,
                   port);
      break;
  }
}

}  // namespace

Plugin::Plugin(const HostCallbacks& host, const std::string& modulePath, char separator)
    : publisher_(host, modulePath, separator),
      settingsPath_(ReplaceExtension(modulePath, ".cfg", separator)) {}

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
  settingsLoaded_ = true;
  PINWATCH_LOG("Setting loaded");
  LogSettingsSource(settings_, settingsPath_);
  device_.SetStateCallback(&StatePublisher::StateAdapter, &publisher_);
  device_.SetTickCallback(&StatePublisher::TickAdapter, &publisher_);
  publisher_.SetPollPeriod(settings_.device.PollPeriodMs);
  device_.Configure(settings_.device.Address, settings_.device.Port, settings_.device.PollPeriodMs);
  return device_.Start();
}

int Plugin::Disconnect() {
  // Held while the polling thread is waited for: that thread never takes it.
  ScopedLock<Mutex> lock(hostLock_);
  if (settingsLoaded_ || !FileExists(settingsPath_)) {
    settings_.Save(settingsPath_);
  }
  device_.Stop();
  return 0;
}

}  // namespace pinwatch
