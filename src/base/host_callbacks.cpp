// The host callback registry and its wrappers.
#include "base/host_callbacks.h"

namespace pinwatch {

void HostCallbacks::SetCallbacks(void* cookie, LogCallback log, OpaqueHostCallback second,
                                 OpaqueHostCallback third) {
  cookie_.store(cookie);
  log_.store(log);
  second_.store(second);
  third_.store(third);
}

void HostCallbacks::LogText(const char* text) const {
  if (LogCallback log = log_.load()) {
    log(cookie_.load(), text);
  }
}

int HostCallbacks::SetVariable(const char* name, const char* value) const {
  if (SetVariableCallback set = setVariable_.load()) {
    return set(cookie_.load(), name, value);
  }
  return -1;
}

int HostCallbacks::ClearVariable(const char* name) const {
  if (ClearVariableCallback clear = clearVariable_.load()) {
    return clear(cookie_.load(), name);
  }
  return -1;
}

HostCallbacks& PluginHostCallbacks() {
  static HostCallbacks registry;
  return registry;
}

}  // namespace pinwatch
