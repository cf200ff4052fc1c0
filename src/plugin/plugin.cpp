// Plugin: Connect and Disconnect over the settings, the device and the publisher.
#include "plugin/plugin.h"

#include <cstdio>
#include <new>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/module_paths.h"
#include "base/module_pin.h"

namespace pinwatch {
namespace {

// How long an unload waits for the polling thread. Stopping takes milliseconds, as
// every wait of the thread wakes on the request; only a host callback that does not
// return (one that waits for the host's unloading thread, say) runs into the bound.
constexpr int kUnloadBoundMs = 5000;

// Names the file the settings came from, so that a user who edited another file (a
// copy the editor or the system made) sees it. For a file that is there but could not
// be read, says that nothing is polled and what to do. A path that could not be had
// whole was logged by Load. The path is shown in the log's 8-bit text.
void LogSettingsSource(const Settings& settings, const std::string& path) {
  const char* address = settings.device.Address.c_str();
  const int port = settings.device.Port;
  if (path.empty()) {
    PINWATCH_LOG("Settings: no file, using module at %s port %d", address, port);
    return;
  }
  const std::string shown = PathForDisplay(path);
  switch (settings.source()) {
    case Settings::Source::kRead:
      PINWATCH_LOG("Settings: read %s, module at %s port %d", shown.c_str(), address, port);
      break;
    case Settings::Source::kMissing:
      PINWATCH_LOG("Settings: no file at %s, using the defaults: module at %s port %d",
                   shown.c_str(), address, port);
      break;
    case Settings::Source::kUnread:
    case Settings::Source::kNotLoaded: {
      const Settings::Unread unread = settings.unread();
      PINWATCH_LOG("Settings: %s not read (%s), not polling: %s, then connect again", shown.c_str(),
                   unread.why, unread.fix);
      break;
    }
  }
}

}  // namespace

Plugin::Plugin(const HostCallbacks& host, const std::string& modulePath, char separator)
    : Plugin(host, ModulePathReading{modulePath, modulePath, true}, separator) {}

Plugin::Plugin(const HostCallbacks& host, const ModulePathReading& module, char separator)
    : publisher_(host, module.path, separator),
      settingsPath_(module.whole ? ReplaceExtension(module.filePath, ".cfg", separator)
                                 : std::string()) {
  publisher_.SetHostGate(&device_.hostReleased());
}

Plugin::~Plugin() { EndForUnload(); }

bool Plugin::EndForUnload() {
  // The cookie stays: a callback already on its way still gets the host's own.
  HostCallbacks& host = PluginHostCallbacks();
  host.SetCallbacks(host.cookie(), nullptr, nullptr, nullptr);
  host.SetSetVariableCallback(nullptr);
  host.SetClearVariableCallback(nullptr);
  if (device_.EndForUnload(kUnloadBoundMs)) {
    return true;
  }
  // The thread will return into this module's code: it must still be there.
  PinModuleForProcessLifetime();
  return false;
}

int Plugin::Connect() {
  if (device_.OnPollingThread()) {
    // Stopping the thread it runs on would wait for itself.
    if (!device_.hostReleased().load()) {
      PINWATCH_LOG("Connect refused: called from the polling thread");
    }
    return 1;
  }
  ScopedLock<Mutex> lock(hostLock_);
  if (device_.IsRunning()) {
    // Never two polling threads: a repeated Connect starts afresh.
    device_.Stop();
  }
  settings_.Load(settingsPath_);
  PINWATCH_LOG("Setting loaded");
  LogSettingsSource(settings_, settingsPath_);
  // The host's callbacks above may have connected again on this thread: the device
  // is configured only while no thread polls.
  while (device_.IsRunning()) {
    device_.Stop();
  }
  device_.JoinReleasedThread();
  if (!settingsPath_.empty() && settings_.source() != Settings::Source::kRead &&
      settings_.source() != Settings::Source::kMissing) {
    // The file is there but unread: the address in memory is the built-in one or an
    // older one, maybe another module than the user's. Nothing is polled, and
    // Connect reports no failure for the file (its 1 stands for the socket library
    // and for a Connect that ran out of memory, as the export's own guard has it).
    return settings_.unread().noMemory ? 1 : 0;
  }
  device_.SetStateCallback(&StatePublisher::StateAdapter, &publisher_);
  device_.SetTickCallback(&StatePublisher::TickAdapter, &publisher_);
  publisher_.SetPollPeriod(settings_.device.PollPeriodMs);
  device_.Configure(settings_.device.Address, settings_.device.Port, settings_.device.PollPeriodMs);
  return device_.Start();
}

int Plugin::Disconnect() {
  if (device_.OnPollingThread()) {
    return DisconnectFromPollingThread();
  }
  // Held while the polling thread is waited for: that thread never waits for it.
  ScopedLock<Mutex> lock(hostLock_);
  SaveSettings();
  device_.Stop();
  return 0;
}

int Plugin::DisconnectFromPollingThread() {
  // A host thread may hold hostLock_ while it waits for this thread (its own
  // Disconnect, say): that call then saves the settings itself.
  if (device_.RequestStopFromPollingThread() && !device_.hostReleased().load() &&
      hostLock_.TryLock()) {
    SaveSettings();
    hostLock_.Unlock();
  }
  if (!device_.hostReleased().load()) {
    PINWATCH_LOG("Disconnect...");
  }
  device_.ReleaseHost();
  return 0;
}

void Plugin::SaveSettings() {
  // Settings decides whether the file may be written (not before a Load, never a
  // file it could not read).
  settings_.Save(settingsPath_);
}

ModulePlugin::ModulePlugin(const HostCallbacks& host, const ModulePathReading& module)
    : storage_{}, plugin_(new (storage_) Plugin(host, module)) {}

ModulePlugin::~ModulePlugin() {
  if (plugin_->EndForUnload()) {
    plugin_->~Plugin();
  }
}

}  // namespace pinwatch
