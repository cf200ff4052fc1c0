// GatedProcedure: a thread procedure for the thread tests that notes where it runs
// and then waits at a gate the test opens, so that a test can hold a thread inside
// its procedure for as long as it needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pinwatch::test {

// Only a hang breaks the thread tests: every wait there is meant to take milliseconds.
inline constexpr int kHangBoundMs = 5000;
inline constexpr std::chrono::milliseconds kHangBound{kHangBoundMs};

class GatedProcedure {
 public:
  static void Run(void* self) { static_cast<GatedProcedure*>(self)->Body(); }

  bool WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangBound, [this] { return entered_; });
  }
  bool WaitUntilFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangBound, [this] { return finished_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Opens the gate from another thread after `delay`, while the test sits in a wait.
  std::thread OpenLater(std::chrono::milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      Open();
    });
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  std::thread::id ranOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranOn_;
  }

 private:
  void Body() {
    std::unique_lock<std::mutex> lock(mutex_);
    ranOn_ = std::this_thread::get_id();
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    finished_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  bool finished_ = false;
  std::thread::id ranOn_;
};

// A thread that was let go may still be leaving its procedure when the test ends,
// so that procedure lives as long as the process.
inline GatedProcedure& LongLivedProcedure() {
  static std::deque<GatedProcedure> procedures;
  return procedures.emplace_back();
}

}  // namespace pinwatch::test
