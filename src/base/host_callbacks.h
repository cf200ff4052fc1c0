// The registry of host callbacks: the cookie and the callbacks that the host hands
// over, and the wrappers through which the rest of the plugin talks to the host.
//
// Thread use: the host fills the registry from its own thread, normally before
// Connect; the wrappers are called from the host's thread and from the polling
// thread. Entries are atomics so that a late change by the host is never a data race.
#pragma once

#include <atomic>

#include "pinwatch/plugin_api.h"

namespace pinwatch {

class HostCallbacks {
 public:
  HostCallbacks() = default;
  HostCallbacks(const HostCallbacks&) = delete;
  HostCallbacks& operator=(const HostCallbacks&) = delete;

  // Stores the four values of the host's SetCallbacks call.
  void SetCallbacks(void* cookie, LogCallback log, OpaqueHostCallback second,
                    OpaqueHostCallback third);
  void SetPagingTxCallback(OpaqueHostCallback callback) { pagingTx_.store(callback); }
  void SetClearDialCallback(OpaqueHostCallback callback) { clearDial_.store(callback); }
  void SetSetVariableCallback(SetVariableCallback callback) { setVariable_.store(callback); }
  void SetClearVariableCallback(ClearVariableCallback callback) { clearVariable_.store(callback); }

  // Hands `text` to the log callback; dropped when none is registered.
  void LogText(const char* text) const;
  // The set-variable callback's result, or -1 when none is registered.
  int SetVariable(const char* name, const char* value) const;
  // The clear-variable callback's result, or -1 when none is registered.
  int ClearVariable(const char* name) const;

  void* cookie() const { return cookie_.load(); }

 private:
  std::atomic<void*> cookie_{nullptr};
  std::atomic<LogCallback> log_{nullptr};
  std::atomic<OpaqueHostCallback> second_{nullptr};     // stored only
  std::atomic<OpaqueHostCallback> third_{nullptr};      // stored only
  std::atomic<OpaqueHostCallback> pagingTx_{nullptr};   // stored only
  std::atomic<OpaqueHostCallback> clearDial_{nullptr};  // stored only
  std::atomic<SetVariableCallback> setVariable_{nullptr};
  std::atomic<ClearVariableCallback> clearVariable_{nullptr};
};

// The plugin-wide registry, zero at load, living until unload.
HostCallbacks& PluginHostCallbacks();

}  // namespace pinwatch
