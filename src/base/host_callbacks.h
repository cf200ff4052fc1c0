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
//
// The host gate: every log line and variable call of the plugin reaches the host
// through these wrappers, and each passes one check first. The polling thread that
// has let go of the host from inside one of its callbacks calls it no more, until it
// ends; once the module is being unloaded no thread calls it. A refused call is
// dropped as a missing callback is. The gate is one atomic, so it is checked without
// the lock and closed from any thread, also under the Windows loader lock.
#pragma once

#include <atomic>

#include "base/mutex.h"
#include "base/thread.h"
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

  // Hands `text` to the log callback; dropped when none is registered or the gate
  // refuses the calling thread.
  void LogText(const char* text) const;
  // The set-variable callback's result, or -1 when none is registered or the gate
  // refuses the calling thread.
  int SetVariable(const char* name, const char* value) const;
  // The clear-variable callback's result, or -1 when none is registered or the gate
  // refuses the calling thread.
  int ClearVariable(const char* name) const;

  // The gate. The calling thread calls the host no more, until ReadmitThisThread;
  // for the polling thread, which readmits itself as its last step, before its
  // identifier can go to another thread. One thread at a time: no effect while
  // another thread, or every thread, is shut out.
  void ShutOutThisThread();
  // Undoes ShutOutThisThread of the calling thread; leaves any other closing as it is.
  void ReadmitThisThread();
  // No thread calls the host any more: the module is being unloaded.
  void ShutOutEveryThread() { shutOut_.store(kEveryThread); }
  // Every thread may call the host again, as at load: a plugin is being built.
  void AdmitEveryThread() { shutOut_.store(kNoThread); }

  void* cookie() const;

 private:
  // Replaces the callback `entry` under the lock.
  template <typename Callback>
  void Store(Callback HostCallbacks::*entry, Callback callback) {
    ScopedLock<Mutex> guard(lock_);
    this->*entry = callback;
  }
  // Copies the callback `entry` together with the cookie, both taken under the lock;
  // null when the gate refuses the calling thread.
  template <typename Callback>
  Callback Take(Callback HostCallbacks::*entry, void** cookie) const;

  // Values of shutOut_ besides the identifier of the one thread shut out: no thread
  // has either.
  static constexpr ThreadId kNoThread = 0;
  static constexpr ThreadId kEveryThread = ~ThreadId{0};
  // Who may call the host no more. Not guarded by lock_.
  std::atomic<ThreadId> shutOut_{kNoThread};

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
