// Plugin: the plugin-wide objects and the start and stop of polling behind the
// Connect and Disconnect exports. Connect reads the settings file and starts the
// device's polling thread; Disconnect writes the settings file and stops it.
//
// Thread use: Connect and Disconnect belong to the host's thread, but a host that
// calls them from several threads at once is served one call after the other:
// hostLock() serialises everything the host side does to the settings, the device
// and the publisher. Everything between them happens on the device's polling
// thread, which never takes that lock.
#pragma once

#include <string>

#include "device/device.h"
#include "device/mutex.h"
#include "publisher/state_publisher.h"
#include "settings/settings.h"

namespace pinwatch {

class Plugin {
 public:
  // Milliseconds between two polls of the module.
  static constexpr int kPollPeriodMs = 10000;

  // Derives the variable names and the settings file from `modulePath`. `host` must
  // outlive the plugin.
  Plugin(const HostCallbacks& host, const std::string& modulePath, char separator = kPathSeparator);

  // Reads the settings and (re)starts polling: 0, or 1 when the socket library
  // cannot be initialised. A Connect while polling stops the running thread first.
  int Connect();
  // Writes the settings and stops polling; returns once the polling thread has ended
  // and no host callback can follow. Always 0.
  int Disconnect();

  // Held by Connect and Disconnect for their whole run, and by any other host-side
  // call that touches the plugin's state. Re-entrant: a host callback made from
  // inside one of them may call another export on the same thread.
  Mutex& hostLock() { return hostLock_; }

  // Shorter device timing, for tests.
  void SetDeviceTiming(const DeviceTiming& timing) { device_.SetTiming(timing); }

  const std::string& settingsPath() const { return settingsPath_; }
  const Settings& settings() const { return settings_; }
  const StatePublisher& publisher() const { return publisher_; }

 private:
  Mutex hostLock_;
  // The objects below are guarded by hostLock_ on the host side.
  Settings settings_;
  Device device_;
  StatePublisher publisher_;
  std::string settingsPath_;
  // Host thread only. Until the first Load, the fields hold load-time values that
  // must not overwrite a file the user has written.
  bool settingsLoaded_ = false;
};

}  // namespace pinwatch
