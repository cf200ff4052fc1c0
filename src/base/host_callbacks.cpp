// The host callback registry and its wrappers.
#include "base/host_callbacks.h"

#include <new>

namespace pinwatch {

void HostCallbacks::SetCallbacks(void* cookie, LogCallback log, OpaqueHostCallback second,
                                 OpaqueHostCallback third) {
  ScopedLock<Mutex> guard(lock_);
  cookie_ = cookie;
  log_ = log;
  second_ = second;
  third_ = third;
}

template <typename Callback>
Callback HostCallbacks::Take(Callback HostCallbacks::*entry, void** cookie) const {
  const ThreadId shutOut = shutOut_.load();
  if (shutOut == kEveryThread || shutOut == CurrentThreadId()) {
    return nullptr;
  }
  ScopedLock<Mutex> guard(lock_);
  *cookie = cookie_;
  return this->*entry;
}

void HostCallbacks::LogText(const char* text) const {
  void* cookie = nullptr;
  if (LogCallback log = Take(&HostCallbacks::log_, &cookie)) {
    log(cookie, text);
  }
}

int HostCallbacks::SetVariable(const char* name, const char* value) const {
  void* cookie = nullptr;
  if (SetVariableCallback set = Take(&HostCallbacks::setVariable_, &cookie)) {
    return set(cookie, name, value);
  }
  return -1;
}

int HostCallbacks::ClearVariable(const char* name) const {
  void* cookie = nullptr;
  if (ClearVariableCallback clear = Take(&HostCallbacks::clearVariable_, &cookie)) {
    return clear(cookie, name);
  }
  return -1;
}

void HostCallbacks::ShutOutThisThread() {
  ThreadId open = kNoThread;
  shutOut_.compare_exchange_strong(open, CurrentThreadId());
}

void HostCallbacks::ReadmitThisThread() {
  ThreadId self = CurrentThreadId();
  shutOut_.compare_exchange_strong(self, kNoThread);
}

void* HostCallbacks::cookie() const {
  ScopedLock<Mutex> guard(lock_);
  return cookie_;
}

HostCallbacks& PluginHostCallbacks() {
  // Built in place and never destroyed: the polling thread may still log while the
  // module's statics are being torn down. Its lock holds nothing of the system's, so
  // an unload leaves nothing behind.
  alignas(HostCallbacks) static unsigned char storage[sizeof(HostCallbacks)];
  static HostCallbacks* const registry = new (storage) HostCallbacks;
  return *registry;
}

}  // namespace pinwatch
