// EventLog: one ordered record of what the device tests observe: the plugin's log
// lines (prefix and final newline taken off) and the device's callbacks, from
// whichever thread they come. While it exists it is the host's log callback.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "device/device.h"

namespace pinwatch::test {

class EventLog {
 public:
  EventLog() { PluginHostCallbacks().SetCallbacks(this, &EventLog::Log, nullptr, nullptr); }
  ~EventLog() { PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr); }
  // The host and the device hold this object's address, so it must stay the one object at that
  // place.
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Registers the recording callbacks on `device`.
  void Attach(Device& device) {
    device.SetStateCallback(&EventLog::OnState, this);
    device.SetTickCallback(&EventLog::OnTick, this);
  }

  // Called with every event as it is recorded, on the thread that makes it, before
  // it is added; set and cleared only while no device thread runs. A host that takes
  // its time over a log line is played by one that waits in here.
  void Observe(std::function<void(const std::string&)> observer) {
    observer_ = std::move(observer);
  }

  // Callbacks from now on count as late (made after Stop returned).
  void MarkStopped(bool stopped) { stopped_.store(stopped); }
  // Counts state and tick callbacks only; log lines after the stop are recorded but do not count
  // as late.
  int lateCallbacks() const { return late_.load(); }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Leaves the stop flag and the late count alone; later counts and waits start again from zero
  // events.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::size_t Count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }
  std::size_t CountPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event shorter than the prefix never matches, and "state 1" as a prefix also matches
    // "state 12".
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(),
        [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }));
  }
  // Waits until `event` has been recorded `count` times; false after `timeout`.
  bool WaitFor(const std::string& event, std::size_t count,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so events recorded earlier count too: `count` is a
    // total since the last Clear, not a number of new events.
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }
  bool WaitForPrefix(const std::string& prefix, std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(
                 std::count_if(events_.begin(), events_.end(), [&](const std::string& e) {
                   return e.compare(0, prefix.size(), prefix) == 0;
                 })) >= count;
    });
  }

  static std::string State(int value) { return "state " + std::to_string(value); }
  static constexpr const char* kTick = "tick";

 private:
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    std::string line = text;
    const std::string& prefix = LogPrefix();
    if (line.compare(0, prefix.size(), prefix) == 0) {
      line.erase(0, prefix.size());
    }
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    static_cast<EventLog*>(cookie)->Add(line);
  }
  static void OnState(std::uint8_t state, void* opaque) {
    auto* self = static_cast<EventLog*>(opaque);
    self->Callback();
    self->Add(State(state));
  }
  static void OnTick(void* opaque) {
    auto* self = static_cast<EventLog*>(opaque);
    self->Callback();
    self->Add(kTick);
  }
  void Callback() {
    if (stopped_.load()) {
      late_.fetch_add(1);
    }
  }
  void Add(std::string event) {
    if (observer_) {
      observer_(event);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
  std::function<void(const std::string&)> observer_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> late_{0};
};

}  // namespace pinwatch::test
