// HostRecorder: the host's callbacks for tests, recording log lines and variable
// changes, with the cookie each came with, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pinwatch/plugin_api.h"

namespace pinwatch::test {

struct HostEvent {
  enum Kind { kLog, kSet, kClear } kind;
  std::string name;  // variable name (set, clear)
  std::string text;  // log text or variable value
  void* cookie;
  std::chrono::steady_clock::time_point at;  // when the module made the call
};

class HostRecorder {
 public:
  static void PINWATCH_CALL Log(void* cookie, const char* text);
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value);
  static int PINWATCH_CALL Clear(void* cookie, const char* name);

  std::vector<HostEvent> Events() const;
  // Log texts in order.
  std::vector<std::string> LogLines() const;
  // Waits until `done` holds for the events so far; false after `timeout`.
  bool WaitUntil(const std::function<bool(const std::vector<HostEvent>&)>& done,
                 std::chrono::milliseconds timeout) const;
  // The events as text: "log <text>", "set <name>=<value>", "clear <name>".
  std::vector<std::string> Calls() const;
  // Waits for a log line containing `fragment`.
  bool WaitForLog(const std::string& fragment, std::chrono::milliseconds timeout) const;
  // Waits until `name` has been set to `value`.
  bool WaitForSet(const std::string& name, const std::string& value,
                  std::chrono::milliseconds timeout) const;

 private:
  void Add(HostEvent event);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HostEvent> events_;
};

// Whether `events` hold a set of `name` to `value`.
bool HasSet(const std::vector<HostEvent>& events, const std::string& name,
            const std::string& value);

}  // namespace pinwatch::test
