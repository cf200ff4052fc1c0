// StopSignal: the request that makes the polling thread end, and the waits that
// such a request cuts short. A plain sleep would make Stop sit out its full length.
//
// Contract: Request, Reset and IsRequested may be called from any thread; WaitFor
// blocks the calling thread only. Reset is for a fresh start, when no thread waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pinwatch {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the request and wakes every waiter.
  void Request() {
    {
      // Set under the mutex so a waiter between its check and its sleep still wakes.
      std::lock_guard<std::mutex> guard(mutex_);
      requested_.store(true);
    }
    wake_.notify_all();
  }

  void Reset() { requested_.store(false); }

  bool IsRequested() const { return requested_.load(); }

  // Waits up to `ms` milliseconds; returns at once when stopping is requested.
  // Returns whether it was.
  bool WaitFor(int ms) const {
    std::unique_lock<std::mutex> guard(mutex_);
    return wake_.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                          [this] { return requested_.load(); });
  }

 private:
  std::atomic<bool> requested_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
};

}  // namespace pinwatch
