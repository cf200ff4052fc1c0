// The part of Google Benchmark's interface that bench/ uses, for the Windows build:
// Debian ships Google Benchmark for the native build only (libbenchmark-dev), none
// for mingw. Every benchmark here times its iterations itself (UseManualTime), so
// what remains is running the registered bodies a fixed number of times, the
// filter, and the console and JSON output in Google Benchmark's own formats, which
// bench/report.py reads alike from both builds.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace benchmark {

enum TimeUnit { kMillisecond };

class State {
 public:
  explicit State(int iterations) : iterations_(iterations) {}
  bool KeepRunning() { return error_.empty() && started_ < iterations_ && ++started_ > 0; }
  void SetIterationTime(double seconds) {
    seconds_ += seconds;
    ++timed_;
  }
  void SetLabel(const std::string& label) { label_ = label; }
  void SkipWithError(const char* why) { error_ = why; }

  std::map<std::string, double> counters;

 private:
  friend class Benchmark;
  int iterations_;
  int started_ = 0;
  int timed_ = 0;
  double seconds_ = 0;
  std::string label_;
  std::string error_;
};

class Benchmark {
 public:
  Benchmark(std::string name, std::function<void(State&)> body)
      : name_(std::move(name)), body_(std::move(body)) {}
  Benchmark* Iterations(int iterations) {
    iterations_ = iterations;
    return this;
  }
  Benchmark* UseManualTime() { return this; }
  Benchmark* Unit(TimeUnit) { return this; }

  // Runs the body, prints its row and appends its JSON entry to `json`.
  void Run(std::string& json);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::function<void(State&)> body_;
  int iterations_ = 1;
};

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body);

// Takes --benchmark_filter=REGEX and --benchmark_out=FILE (JSON) out of argv.
void Initialize(int* argc, char** argv);
bool ReportUnrecognizedArguments(int argc, char** argv);
std::size_t RunSpecifiedBenchmarks();
inline void Shutdown() {}

}  // namespace benchmark
