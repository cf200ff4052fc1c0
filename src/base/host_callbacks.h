// The registry of host callbacks: the cookie and the callbacks that the host hands
// over, and the wrappers through which the rest of the plugin talks to the host.
//
// Thread use: the host may replace any entry at any time, from any thread; the
// wrappers are called from the host's thread and from the polling thread. One small
// lock covers every entry, so a wrapper always calls a callback together with the
// cookie that was registered alongside it, never a callback of one SetCallbacks with
// the cookie of another. The lock is never held while the host is called: a callback
// may call the setters, and a call that is already on its way finishes with the
// entries it took.
#pragma once

#include "base/mutex.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch {

class HostCallbacks {
 public:
  HostCallbacks() = default;
  HostCallbacks(const HostCallbacks&) = delete;
  HostCallbacks& operator=(const HostCallbacks&) = delete;

  // Stores the four values of the host's SetCallbacks call as one change.
  void SetCallbacks(void* cookie, LogCallback log, OpaqueHostCallback second,
                    OpaqueHostCallback third);
  void SetPagingTxCallback(OpaqueHostCallback callback) {
    Store(&HostCallbacks::pagingTx_, callback);
  }
  void SetClearDialCallback(OpaqueHostCallback callback) {
    Store(&HostCallbacks::clearDial_, callback);
  }
  void SetSetVariableCallback(SetVariableCallback callback) {
    Store(&HostCallbacks::setVariable_, callback);
  }
  void SetClearVariableCallback(ClearVariableCallback callback) {
    Store(&HostCallbacks::clearVariable_, callback);
  }

  // Hands `text` to the log callback; dropped when none is registered.
  void LogText(const char* text) const;
  // The set-variable callback's result, or -1 when none is registered.
  int SetVariable(const char* name, const char* value) const;
  // The clear-variable callback's result, or -1 when none is registered.
  int ClearVariable(const char* name) const;

  void* cookie() const;

 private:
  // Replaces the callback `entry` under the lock.
  template <typename Callback>
  void Store(Callback HostCallbacks::*entry, Callback callback) {
    ScopedLock<Mutex> guard(lock_);
    this->*entry = callback;
  }
  // Copies the callback `entry` together with the cookie, both taken under the lock.
  template <typename Callback>
  Callback Take(Callback HostCallbacks::*entry, void** cookie) const;

  // Lock order: a leaf. Held only to copy entries in or out, never while the host
  // is called or another lock is taken, so any thread may take it under any other.
  mutable Mutex lock_;
  // All guarded by lock_.
  void* cookie_ = nullptr;
  LogCallback log_ = nullptr;
  OpaqueHostCallback second_ = nullptr;     // stored only
  OpaqueHostCallback third_ = nullptr;      // stored only
  OpaqueHostCallback pagingTx_ = nullptr;   // stored only
  OpaqueHostCallback clearDial_ = nullptr;  // stored only
  SetVariableCallback setVariable_ = nullptr;
  ClearVariableCallback clearVariable_ = nullptr;
};

// The plugin-wide registry, zero at load, living until unload.
HostCallbacks& PluginHostCallbacks();

}  // namespace pinwatch
