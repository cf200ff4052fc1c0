// HostRecorder: recorded host callbacks for the module-level tests.
#include "support/host_recorder.h"

#include <algorithm>

namespace pinwatch::test {
namespace {

std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

}  // namespace

// Events stand in the order in which their threads got the lock. The callbacks take the time
// before that, so times from different threads may be slightly out of step with the order.
void HostRecorder::Add(HostEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  changed_.notify_all();
}

// The cookie must be the HostRecorder given at registration, as it is cast back unchecked. The
// text is copied into the event, so the caller's buffer need not outlive the call.
void PINWATCH_CALL HostRecorder::Log(void* cookie, const char* text) {
  static_cast<HostRecorder*>(cookie)->Add({HostEvent::kLog, "", text, cookie, Now()});
}

int PINWATCH_CALL HostRecorder::Set(void* cookie, const char* name, const char* value) {
  static_cast<HostRecorder*>(cookie)->Add({HostEvent::kSet, name, value, cookie, Now()});
  return 0;
}

int PINWATCH_CALL HostRecorder::Clear(void* cookie, const char* name) {
  static_cast<HostRecorder*>(cookie)->Add({HostEvent::kClear, name, "", cookie, Now()});
  return 0;
}

// Returns a copy taken under the lock, so LogLines and Calls can walk it while other threads keep
// adding events.
std::vector<HostEvent> HostRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> HostRecorder::LogLines() const {
  std::vector<std::string> lines;
  for (const HostEvent& event : Events()) {
    if (event.kind == HostEvent::kLog) {
      lines.push_back(event.text);
    }
  }
  return lines;
}

std::vector<std::string> HostRecorder::Calls() const {
  std::vector<std::string> calls;
  for (const HostEvent& event : Events()) {
    switch (event.kind) {
      case HostEvent::kLog:
        calls.push_back("log " + event.text);
        break;
      case HostEvent::kSet:
        calls.push_back("set " + event.name + "=" + event.text);
        break;
      case HostEvent::kClear:
        calls.push_back("clear " + event.name);
        break;
    }
  }
  return calls;
}

bool HostRecorder::WaitUntil(const std::function<bool(const std::vector<HostEvent>&)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so events already recorded satisfy it at once,
  // and again at the timeout. It runs with mutex_ held: calling Events, LogLines or Calls from
  // `done` would lock the same mutex twice.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool HostRecorder::WaitForLog(const std::string& fragment,
                              std::chrono::milliseconds timeout) const {
  // Looks at the whole recording, so a matching line from an earlier connection also ends the
  // wait.
  return WaitUntil(
      [&](const std::vector<HostEvent>& events) {
        for (const HostEvent& event : events) {
          if (event.kind == HostEvent::kLog && event.text.find(fragment) != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      timeout);
}

bool HostRecorder::WaitForSet(const std::string& name, const std::string& value,
                              std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&](const std::vector<HostEvent>& events) { return HasSet(events, name, value); }, timeout);
}

// Matches name and value exactly and at any position; a later set or clear of the same variable
// does not undo the match.
bool HasSet(const std::vector<HostEvent>& events, const std::string& name,
            const std::string& value) {
  return std::any_of(events.begin(), events.end(), [&](const HostEvent& e) {
    return e.kind == HostEvent::kSet && e.name == name && e.text == value;
  });
}

}  // namespace pinwatch::test
