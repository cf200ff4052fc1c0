// ActingHost: the host's callbacks for tests of a host that calls back into the
// module: every callback is recorded (HostRecorder), and the first one that matches
// the trigger, once armed, runs an action from inside it, on whatever thread made it.
// The cookie is the ActingHost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pinwatch/plugin_api.h"
#include "support/host_recorder.h"

namespace pinwatch::test {

struct ActingHost {
  HostRecorder recorder;
  HostEvent::Kind triggerKind = HostEvent::kLog;
  std::string trigger;  // a variable name, or a fragment of a log line
  std::function<void()> action;
  std::atomic<bool> armed{true};

  std::mutex mutex;
  std::condition_variable changed;
  bool fired = false;
  bool acted = false;           // the action has returned
  std::size_t eventsAfter = 0;  // events recorded when the action had returned

  void Handle(HostEvent::Kind kind, const std::string& subject) {
    if (!armed.load() || kind != triggerKind || subject.find(trigger) == std::string::npos) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (fired) {
        return;
      }
      fired = true;
    }
    action();
    std::lock_guard<std::mutex> lock(mutex);
    acted = true;
    eventsAfter = recorder.Events().size();
    changed.notify_all();
  }
  bool WaitActed(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [this] { return acted; });
  }
  std::size_t EventsAfter() {
    std::lock_guard<std::mutex> lock(mutex);
    return eventsAfter;
  }

  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* host = static_cast<ActingHost*>(cookie);
    HostRecorder::Log(&host->recorder, text);
    host->Handle(HostEvent::kLog, text);
  }
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value) {
    auto* host = static_cast<ActingHost*>(cookie);
    HostRecorder::Set(&host->recorder, name, value);
    host->Handle(HostEvent::kSet, name);
    return 0;
  }
  static int PINWATCH_CALL Clear(void* cookie, const char* name) {
    auto* host = static_cast<ActingHost*>(cookie);
    HostRecorder::Clear(&host->recorder, name);
    host->Handle(HostEvent::kClear, name);
    return 0;
  }
};

// The host calls made so far that match `kind` and contain `text` (the name of a
// variable, a fragment of a log line).
inline int CountCalls(const std::vector<HostEvent>& events, HostEvent::Kind kind,
                      const std::string& text) {
  int count = 0;
  for (const HostEvent& e : events) {
    const std::string& subject = e.kind == HostEvent::kLog ? e.text : e.name;
    count += e.kind == kind && subject.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// The host calls recorded from index `from` on, as text.
inline std::vector<std::string> CallsFrom(const HostRecorder& host, std::size_t from) {
  std::vector<std::string> calls = host.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(from));
  return calls;
}

}  // namespace pinwatch::test
