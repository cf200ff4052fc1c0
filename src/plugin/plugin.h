// Plugin: the plugin-wide objects and the start and stop of polling behind the
// Connect and Disconnect exports. Connect reads the settings file and starts the
// device's polling thread; Disconnect writes the settings file and stops it.
//
// Thread use: Connect and Disconnect belong to the host's thread, but a host that
// calls them from several threads at once is served one call after the other: one
// plugin-wide lock covers everything the host side does to the settings, the device
// and the publisher. It is re-entrant, so a host callback made on that thread from
// inside Connect or Disconnect may call either again; the nested call does its whole
// job, and the outer one then goes on from where it was, never leaving two polling
// threads. Everything between them happens on the device's polling thread. A host
// callback made there may call Disconnect, which saves the settings and ends the
// polling without waiting for the thread, which calls the host no more; Connect
// from there is refused. While a host call on another thread is under way, that
// call saves instead: a Disconnect as ever, a Connect once it is done. The lock
// order is stated in device.h.
#pragma once

#include <atomic>
#include <string>

#include "base/mutex.h"
#include "device/device.h"
#include "publisher/state_publisher.h"
#include "settings/settings.h"

namespace pinwatch {

// How long an unload waits for the polling thread, and for an export another host
// thread is in. Stopping takes milliseconds, as every wait of the thread wakes on the
// request; only a host callback that does not return (one that waits for the host's
// unloading thread, say) runs into the bound.
inline constexpr int kUnloadBoundMs = 5000;

class Plugin {
 public:
  // Derives the variable names and the settings file from `modulePath`. `host` must
  // outlive the plugin. Admits every thread to the host gate again, as at load.
  Plugin(const HostCallbacks& host, const std::string& modulePath);
  // The same from the module path as the system gave it: the variable names from its
  // 8-bit form, the settings file from its file form, and no settings file at all
  // when that is not whole.
  Plugin(const HostCallbacks& host, const ModulePathReading& module);
  // Ends the polling as EndForUnload does; a thread that could not be ended then
  // still uses the members. The module's own plugin is a ModulePlugin, which keeps
  // it from being destroyed then.
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Reads the settings and (re)starts polling: 0, or 1 when the socket library
  // cannot be initialised. A Connect while polling stops the running thread first.
  // From the polling thread: refused, logged, 1.
  int Connect();
  // Writes the settings and stops polling; returns once the polling thread has ended
  // and no host callback can follow. Always 0. From the polling thread: returns at
  // once, and the thread ends when the host's callback returns, calling the host no
  // more.
  int Disconnect();

  // The module's unload, also while polling (a host may skip Disconnect): shuts every
  // thread out of the host gate of the plugin-wide registry (HostCallbacks), since the
  // host is inside its unload call and a callback now could wait for the very thread
  // that unloads, then ends the polling thread, waiting for it at most 5 s. Writes no
  // settings and logs nothing. Safe under the Windows loader lock. False when the
  // thread could not be ended (a host callback did not return in time, or the unload
  // runs on the polling thread): the module is then pinned, and the thread returns into
  // it and ends by itself, calling the host no more; this object must then never be
  // destroyed. Where the module cannot be pinned (natively: a kernel without mseal),
  // the unload waits for the callback instead, as long as it takes, and returns true;
  // only an unload on the polling thread itself cannot wait, and returns false
  // unpinned.
  bool EndForUnload();
  // For an unload that must leave the plugin as it is, since a host thread is still
  // inside Connect or Disconnect: shuts every thread out of the host gate and asks the
  // polling thread to stop, touching nothing that thread uses. Any thread.
  void LetGoForUnload();

  // The process is ending and the system has ended the polling thread already: the
  // destructor then neither wakes nor waits for it.
  void LeavePollingToProcessExit() { device_.ForgetThread(); }

  // The device's waits (device_timing.h); while no polling thread runs.
  void SetDeviceTiming(const DeviceTiming& timing) { device_.SetTiming(timing); }

  const std::string& settingsPath() const { return settingsPath_; }
  const Settings& settings() const { return settings_; }

 private:
  // Connect's work under hostLock_.
  int ConnectHoldingTheHostLock();
  // Disconnect's part on the polling thread: never waits for a lock or a thread.
  int DisconnectFromPollingThread();
  void SaveSettings();
  // The save of a Disconnect from the polling thread that found hostLock_ held by
  // a host Connect; hostLock_ is held.
  void SaveWhatADisconnectOwes();

  // Held by Connect and Disconnect for their whole run, Disconnect's wait for the
  // polling thread included. Guards the members below on the host side.
  Mutex hostLock_;
  // Set by a Disconnect from the polling thread before it tries hostLock_; taken
  // by whoever saves for it.
  std::atomic<bool> saveOwed_{false};
  Settings settings_;
  // Built in this order at load. Destroyed in the reverse one, the publisher before
  // the device: the destructor has ended the polling thread, which calls the
  // publisher, by then.
  Device device_;
  StatePublisher publisher_;
  std::string settingsPath_;
};

// The module's one Plugin, in storage that no static destructor touches, and the
// module's unload (module_plugin.cpp, in the module only). The unload makes the
// module inert (inert_module.h), waits at most 5 s for an export another host thread
// is in, and destroys the plugin only when no export is left and EndForUnload has
// ended its polling thread. Otherwise that thread or export still uses the plugin,
// and it and the module's code stay, inert, for the rest of the process; so does all
// the C++ runtime keeps for the module.
class ModulePlugin {
 public:
  // Builds the plugin; not in an image that a reload hands out again after a pinned
  // unload, whose old plugin may still be in use.
  ModulePlugin(const HostCallbacks& host, const ModulePathReading& module);
  ~ModulePlugin();
  ModulePlugin(const ModulePlugin&) = delete;
  ModulePlugin& operator=(const ModulePlugin&) = delete;

  // Null in an inert image built again: no export gets that far.
  Plugin* operator->() { return plugin_; }

  // The process is ending and the system has ended every other thread already.
  void LeaveToProcessExit();

 private:
  alignas(Plugin) unsigned char storage_[sizeof(Plugin)];
  Plugin* plugin_;
  bool processEnds_ = false;
};

}  // namespace pinwatch
