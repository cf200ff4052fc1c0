// Shared pieces of the benchmark programs.
#include "bench_support.h"

#include <array>
#include <cstring>

#include "base/host_callbacks.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch::bench {
namespace {

// In the order of LogMark, since LogSink uses a text's index to pick its counter. A mark added to
// the enum without a text here would hand strstr a null pointer.
constexpr std::array<const char*, static_cast<std::size_t>(LogMark::kCount)> kMarkTexts = {
    "Device: Connect to ", "Connected to device", "Connection failed"};

// A function-local static, built on the first call; returned by reference because a counter holds
// a mutex and cannot be copied.
std::array<EventCounter, static_cast<std::size_t>(LogMark::kCount)>& MarkCounters() {
  static std::array<EventCounter, static_cast<std::size_t>(LogMark::kCount)> counters;
  return counters;
}

// Set by FailBenchmark and never cleared, so one failure decides the exit code of the whole run.
std::atomic<bool> anyFailed{false};

void PINWATCH_CALL LogSink(void* /*cookie*/, const char* text) {
  for (std::size_t i = 0; i < kMarkTexts.size(); ++i) {
    if (std::strstr(text, kMarkTexts[i]) != nullptr) {
      MarkCounters()[i].Add();
    }
  }
}

}  // namespace

const char* SimPath() { return PE08_SIM_PATH; }

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void EventCounter::Add() {
  {
    // Counted under the mutex so that a waiter between its check and its sleep wakes.
    std::lock_guard<std::mutex> guard(mutex_);
    count_.fetch_add(1);
  }
  changed_.notify_all();
}

void EventCounter::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  // No waiter is notified: a lower count cannot fulfil a wait.
  count_.store(0);
}

bool EventCounter::WaitFor(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  // A count already past `n` succeeds at once, so Reset must come before the action whose events
  // are awaited.
  return changed_.wait_for(guard, timeout, [this, n] { return count_.load() >= n; });
}

void InstallLogSink() {
  MarkCounters();  // built before any thread can log
  PluginHostCallbacks().SetCallbacks(nullptr, &LogSink, nullptr, nullptr);
}

EventCounter& LogMarkCounter(LogMark mark) {
  return MarkCounters()[static_cast<std::size_t>(mark)];
}

void ResetLogMarks() {
  for (EventCounter& counter : MarkCounters()) {
    counter.Reset();
  }
}

void CountStateCallback(std::uint8_t /*state*/, void* counter) {
  // The opaque value must be the address of the EventCounter itself, which has to outlive the
  // callbacks.
  static_cast<EventCounter*>(counter)->Add();
}

void CountTickCallback(void* counter) { static_cast<EventCounter*>(counter)->Add(); }

void FailBenchmark(benchmark::State& state, const std::string& why) {
  anyFailed.store(true);
  state.SkipWithError(why.c_str());
}

int RunBenchmarks(int argc, char** argv) {
  InstallLogSink();
  // Initialize takes the flags it knows out of argv, so whatever is left is reported as
  // unrecognised, and the exit code 2 keeps that apart from a failed benchmark.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return anyFailed.load() ? 1 : 0;
}

}  // namespace pinwatch::bench
