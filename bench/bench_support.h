// What the benchmark programs share: the simulator they poll, a log sink that
// keeps the device link's lines off the console and counts the few that mark its
// progress, event counters to wait on, and a main that turns a failed benchmark
// into a failed program.
//
// Threads: the log sink and EventCounter::Add run on whichever thread logs or calls
// back (the polling thread included); everything else runs on the benchmark thread.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/sim_process.h"

namespace pinwatch::bench {

using Clock = std::chrono::steady_clock;

// Every benchmark talks to this address only.
inline constexpr char kLoopbackHost[] = "127.0.0.1";
// The inputs the simulator reports, and the byte they read as.
inline constexpr char kSimInputs[] = "10100101";
inline constexpr std::uint8_t kSimState = 0xA5;
// The product's poll period.
inline constexpr int kProductPollPeriodMs = 10000;

// The pe08-sim executable of this build.
const char* SimPath();

double SecondsBetween(Clock::time_point from, Clock::time_point to);

// Something that happens now and then on another thread, counted so that the
// benchmark thread can wait for its n-th occurrence.
class EventCounter {
 public:
  void Add();
  void Reset();
  int count() const { return count_.load(); }
  // Whether the count reached `n` within `timeout`.
  bool WaitFor(int n, std::chrono::milliseconds timeout);

 private:
  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The log lines that tell where the polling thread is.
enum class LogMark { kConnectTo, kConnected, kConnectionFailed, kCount };

// Registers the sink as the host's log callback; lines are counted, never printed.
void InstallLogSink();
EventCounter& LogMarkCounter(LogMark mark);
void ResetLogMarks();

// Device callbacks that count into the EventCounter passed as the opaque value.
void CountStateCallback(std::uint8_t state, void* counter);
void CountTickCallback(void* counter);

// Marks the benchmark as failed (the program then exits with 1) and stops it.
void FailBenchmark(benchmark::State& state, const std::string& why);

// Initialises Google Benchmark with the command line, runs the registered
// benchmarks and returns the exit code: 1 when any of them failed.
int RunBenchmarks(int argc, char** argv);

}  // namespace pinwatch::bench
