// BenchHost: the host callbacks of the benchmarks.
#include "bench_host.h"

#include <cstdlib>
#include <cstring>

namespace pinwatch::bench {
namespace {

// The texts of the marks, in the order of BenchHost::Mark.
constexpr std::array<const char*, static_cast<int>(BenchHost::Mark::kCount)> kMarkTexts = {
    "Device: Connect to ", "Connected to device", "Connection failed",
    "Failed to resolve host address"};

// The length check comes first because the pointer subtraction would otherwise start before the
// text; "InputState" against "State" compares from offset 5.
bool EndsWith(const char* text, const char* tail) {
  const std::size_t length = std::strlen(text);
  const std::size_t tailLength = std::strlen(tail);
  return length >= tailLength && std::strcmp(text + length - tailLength, tail) == 0;
}

// The decimal text of an input byte, or -1.
int ParseState(const char* value) {
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  // An empty value leaves end at its start and trailing characters leave it short of the
  // terminator, so "165" gives 165 while "", "12a" and "256" give -1.
  return end != value && *end == '\0' && number >= 0 && number <= 255 ? static_cast<int>(number)
                                                                      : -1;
}

}  // namespace

void PINWATCH_CALL BenchHost::Log(void* cookie, const char* text) {
  // Taken before the lock, so that waiting for the mutex does not shift the time stamp.
  const Clock::time_point now = Clock::now();
  auto* host = static_cast<BenchHost*>(cookie);
  if (host == nullptr || text == nullptr) {
    return;
  }
  bool marked = false;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    for (std::size_t i = 0; i < kMarkTexts.size(); ++i) {
      if (std::strstr(text, kMarkTexts[i]) != nullptr) {
        // Only the first occurrence since Reset is stamped, which is what MarkedBefore compares;
        // later ones just raise the count.
        if (host->marks_[i]++ == 0) {
          host->firstMarks_[i] = now;
        }
        // Read under the mutex WaitForMark holds while raising the count: a thread that starts
        // waiting later finds the mark already set and needs no wake-up.
        marked = host->markWaiters_ > 0;
      }
    }
  }
  if (marked) {
    host->changed_.notify_all();
  }
}

int PINWATCH_CALL BenchHost::Set(void* cookie, const char* name, const char* value) {
  const Clock::time_point now = Clock::now();
  auto* host = static_cast<BenchHost*>(cookie);
  if (host == nullptr || name == nullptr || value == nullptr) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    if (EndsWith(name, "State")) {
      // Keeps the write inside the array; the count goes on beyond it, so WaitForStates still
      // works for larger numbers.
      if (host->states_ < kMaxStates) {
        host->stateTimes_[host->states_] = now;
      }
      ++host->states_;
      host->lastState_ = ParseState(value);
    } else if (EndsWith(name, "Conn") && std::strcmp(value, "0") == 0) {
      host->linkDown_ = true;
      host->linkDownTime_ = now;
    }
  }
  host->changed_.notify_all();
  return 0;
}

int PINWATCH_CALL BenchHost::Clear(void* /*cookie*/, const char* /*name*/) { return 0; }

// The time stamps stay as they were: the cleared counts and flag tell that they are stale, and the
// next event overwrites them.
void BenchHost::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  states_ = 0;
  lastState_ = -1;
  marks_.fill(0);
  linkDown_ = false;
}

// `done` runs with mutex_ held, so it must read the fields directly; calling states() or another
// locking accessor from it would lock the same mutex twice.
template <typename Done>
bool BenchHost::WaitUntil(std::chrono::milliseconds timeout, Done done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, done);
}

bool BenchHost::WaitForStates(int count, std::chrono::milliseconds timeout) {
  return WaitUntil(timeout, [this, count] { return states_ >= count; });
}

bool BenchHost::WaitForMark(Mark mark, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Raised before the first check and under the same lock, so a mark logged meanwhile is either
  // seen by that check or notified by Log.
  ++markWaiters_;
  const bool marked =
      changed_.wait_for(lock, timeout, [this, mark] { return marks_[static_cast<int>(mark)] > 0; });
  --markWaiters_;
  return marked;
}

bool BenchHost::WaitForLinkDown(std::chrono::milliseconds timeout) {
  return WaitUntil(timeout, [this] { return linkDown_; });
}

int BenchHost::states() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_;
}

BenchHost::Clock::time_point BenchHost::stateTime(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stateTimes_[static_cast<std::size_t>(index)];
}

int BenchHost::lastState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastState_;
}

bool BenchHost::MarkedBefore(Mark mark, Clock::time_point when) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = static_cast<int>(mark);
  // The count is tested first because firstMarks_ may still hold a time from before Reset.
  return marks_[i] > 0 && firstMarks_[i] < when;
}

BenchHost::Clock::time_point BenchHost::linkDownTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return linkDownTime_;
}

}  // namespace pinwatch::bench
