// The benchmarks, shared by the native program (Google Benchmark, native_bench.cpp)
// and the Windows one (self-timed under Wine, wine_bench.cpp). Each drives the
// plugin through its exports against pe08-sim on loopback and measures one target
// beside its floor, taken in the same run and interleaved with it, so that both see
// the same machine. The figures leave as counters; bench/report.py turns them into
// the table of targets.
//
// Threads: benchmark thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench_host.h"
#include "plugin_under_test.h"

namespace pinwatch::bench {

// What a benchmark reports to the program that runs it.
class BenchRun {
 public:
  virtual ~BenchRun() = default;
  // Whether another iteration is due: false once all have run, or after Fail.
  virtual bool Next() = 0;
  // The time of the iteration just made; the mean is the time column.
  virtual void SetIterationSeconds(double seconds) = 0;
  virtual void SetCounter(const std::string& name, double value) = 0;
  virtual void SetLabel(const std::string& label) = 0;
  // Ends the benchmark as failed; the program then exits non-zero.
  virtual void Fail(const std::string& why) = 0;
};

struct BenchContext {
  PluginUnderTest& plugin;
  BenchHost& host;
  Sims& sims;
};

struct BenchCase {
  std::string name;
  int iterations;
  std::function<void(BenchRun&, BenchContext&)> run;
};

// Every benchmark, in the order they run. Disconnect while a name resolves is
// among them only where SlowResolvingName() is set.
std::vector<BenchCase> BenchCases();

// The value below which `fraction` of `values` lie (nearest rank); 0 for none.
double Percentile(std::vector<double> values, double fraction);

}  // namespace pinwatch::bench
