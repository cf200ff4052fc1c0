// Plugin: Connect and Disconnect over the settings, the device and the publisher.
#include "plugin/plugin.h"

#include <cstdio>
#include <new>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/module_paths.h"
#include "base/module_pin.h"
#include "base/system.h"
#include "plugin/inert_module.h"
#include "settings/misnamed_file.h"

namespace pinwatch {
namespace {

// A settings file saved under another name (Notepad's "Pinwatch.cfg.txt") is never
// read, and Disconnect would put a second file beside it: the user is told which.
void LogMisnamedFile(const std::string& path) {
  const std::string meant = MisnamedSettingsFile(path);
  if (!meant.empty()) {
    PINWATCH_LOG("Settings: %s lies beside it and is not read: rename it to %s",
                 PathForDisplay(meant).c_str(),
                 PathForDisplay(ExtractFileName(path, kPathSeparator)).c_str());
  }
}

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
      // Quoted, so that text after the address shows as part of it.
      PINWATCH_LOG("Settings: read %s, module at \"%s\" port %d", shown.c_str(), address, port);
      break;
    case Settings::Source::kMissing:
      PINWATCH_LOG("Settings: no file at %s, using the defaults: module at %s port %d",
                   shown.c_str(), address, port);
      LogMisnamedFile(path);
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

Plugin::Plugin(const HostCallbacks& host, const std::string& modulePath)
    : Plugin(host, ModulePathReading{modulePath, modulePath, true}) {}

Plugin::Plugin(const HostCallbacks& host, const ModulePathReading& module)
    : publisher_(host, module.path),
      settingsPath_(module.whole ? ReplaceExtension(module.filePath, ".cfg", kPathSeparator)
                                 : std::string()) {
  // As at load: an earlier plugin's unload may have shut the host out.
  PluginHostCallbacks().AdmitEveryThread();
}

Plugin::~Plugin() { EndForUnload(); }

void Plugin::LetGoForUnload() {
  PluginHostCallbacks().ShutOutEveryThread();
  device_.LetGoForUnload();
}

bool Plugin::EndForUnload() {
  PluginHostCallbacks().ShutOutEveryThread();
  if (device_.EndForUnload(kUnloadBoundMs)) {
    return true;
  }
  // The thread will return into this module's code: it must still be there.
  const bool pinned = PinModuleForProcessLifetime();
  if (!pinned && !device_.OnPollingThread()) {
    // Without the pin the code goes with the unload: rather wait for the callback.
    device_.WaitForThreadEnd();
    return true;
  }
  device_.LetThreadGo();
  return false;
}

int Plugin::Connect() {
  if (device_.OnPollingThread()) {
    // Stopping the thread it runs on would wait for itself.
    PINWATCH_LOG("Connect refused: called from the polling thread");
    return 1;
  }
  int result = 0;
  {
    ScopedLock<Mutex> lock(hostLock_);
    result = ConnectHoldingTheHostLock();
  }
  // A Disconnect from the polling thread made while the lock was held (the thread
  // this call stopped, or the one it started) left its save to this call. Looked
  // at once the lock was let go: a mark set before then is seen here, and a
  // Disconnect that comes later gets the lock and saves itself.
  ScopedLock<Mutex> lock(hostLock_);
  SaveWhatADisconnectOwes();
  return result;
}

int Plugin::ConnectHoldingTheHostLock() {
  // A repeated Connect starts afresh.
  device_.StopAnyPolling();
  settings_.Load(settingsPath_);
  PINWATCH_LOG("Setting loaded");
  LogSettingsSource(settings_, settingsPath_);
  // The host's callbacks above may have connected again on this thread: the device
  // is configured only while no thread polls.
  device_.StopAnyPolling();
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
  publisher_.SetInputVariables(settings_.device.InputVariables != 0);
  device_.Configure(settings_.device.Address, settings_.device.Port, settings_.device.PollPeriodMs);
  if (ModuleIsUnloading()) {
    // The host unloads the module while this call runs: a thread started now could
    // not even be ended under the loader lock, and the host has let go.
    return 1;
  }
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
  // This save covers a Disconnect of the thread just ended that found the lock held.
  saveOwed_.store(false);
  return 0;
}

int Plugin::DisconnectFromPollingThread() {
  // A host thread may hold hostLock_ while it waits for this thread: this thread
  // must not wait for it. The mark leaves the save to that call (a Disconnect saves
  // anyway, a Connect saves once done); whoever takes the mark saves. An unload has
  // let go of the thread already: it writes no settings.
  if (device_.RequestStopFromPollingThread()) {
    saveOwed_.store(true);
    if (hostLock_.TryLock()) {
      SaveWhatADisconnectOwes();
      hostLock_.Unlock();
    }
  }
  // Not logged a second time, nor after the unload: the gate has shut the thread out.
  PINWATCH_LOG("Disconnect...");
  device_.ReleaseHost();
  return 0;
}

void Plugin::SaveWhatADisconnectOwes() {
  if (saveOwed_.exchange(false)) {
    SaveSettings();
  }
}

void Plugin::SaveSettings() {
  // Settings decides whether the file may be written (not before a Load, never a
  // file it could not read).
  settings_.Save(settingsPath_);
}

}  // namespace pinwatch
