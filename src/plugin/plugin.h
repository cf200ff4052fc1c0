// Plugin: the plugin-wide objects and the start and stop of polling behind the
// Connect and Disconnect exports. Connect reads the settings file and starts the
// device's polling thread; Disconnect writes the settings file and stops it.
//
// Thread use: Connect and Disconnect belong to the host's thread, but a host that
// calls them from several threads at once is served one call after the other: one
// plugin-wide lock covers everything the host side does to the settings, the device
// and the publisher. It is re-entrant, so a host callback made from inside Connect
// may call Disconnect on the same thread. Everything between them happens on the
// device's polling thread, which never takes that lock; its callbacks must not call
// Connect or Disconnect.
#pragma once

#include <string>

#include "device/device.h"
#include "device/mutex.h"
#include "publisher/state_publisher.h"
#include "settings/settings.h"

namespace pinwatch {

class Plugin {
 public:
  // Derives the variable names and the settings file from `modulePath`. `host` must
  // outlive the plugin.
  Plugin(const HostCallbacks& host, const std::string& modulePath, char separator = kPathSeparator);
  // The module's unload, also while polling (a host may skip Disconnect): empties the
  // plugin-wide host callback registry, since the host is inside its unload call and
  // a callback now could wait for the very thread that unloads, then ends the polling
  // thread before the members it calls are destroyed. Writes no settings and logs
  // nothing. Safe under the Windows loader lock.
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Reads the settings and (re)starts polling: 0, or 1 when the socket library
  // cannot be initialised. A Connect while polling stops the running thread first.
  int Connect();
  // Writes the settings and stops polling; returns once the polling thread has ended
  // and no host callback can follow. Always 0.
  int Disconnect();

  // The process is ending and the system has ended the polling thread already: the
  // destructor then neither wakes nor waits for it.
  void LeavePollingToProcessExit() { device_.ForgetThread(); }

  const std::string& settingsPath() const { return settingsPath_; }
  const Settings& settings() const { return settings_; }

 private:
  // Held by Connect and Disconnect for their whole run, Disconnect's wait for the
  // polling thread included. Guards the members below on the host side.
  Mutex hostLock_;
  Settings settings_;
  // Built in this order at load. Destroyed in the reverse one, the publisher before
  // the device: the destructor has ended the polling thread, which calls the
  // publisher, by then.
  Device device_;
  StatePublisher publisher_;
  std::string settingsPath_;
  // Host thread only. Until the first Load, the fields hold load-time values that
  // must not overwrite a file the user has written.
  bool settingsLoaded_ = false;
};

}  // namespace pinwatch
