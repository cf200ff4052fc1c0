// The benchmarks, one program per build on Google Benchmark's interface (natively
// the library itself, in the Windows build benchmark_win/): each drives the plugin
// through its exports against pe08-sim on loopback and measures one target beside
// its floor, taken in the same run and interleaved with it, so that both see the
// same machine. The figures leave as counters; bench/report.py turns them into the
// table of targets. The soak (soak.cpp) drives the device link itself, with short
// passes, and counts what the process holds before and after.
//
// Threads: benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_host.h"
#include "plugin_under_test.h"

namespace pinwatch::bench {

struct BenchContext {
  PluginUnderTest& plugin;
  BenchHost& host;
  Sims& sims;
};

// Registers every benchmark, in the order they run. Disconnect while a name
// resolves is among them only where SlowResolvingName() is set.
void RegisterBenchmarks(BenchContext& context);
// Whether a benchmark failed: the plugin did not do what it waited for.
bool AnyFailed();
// Ends `run` as failed.
void Fail(benchmark::State& run, const char* why);
// The port of the simulator of `kind`; 0, with `run` ended as failed, when it did
// not start.
int SimPortOrFail(benchmark::State& run, BenchContext& context, SimKind kind);

void RunSoak(benchmark::State& run, BenchContext& context);
void RunCurl(benchmark::State& run, BenchContext& context);

// The value below which `fraction` of `values` lie (nearest rank); 0 for none.
double Percentile(std::vector<double> values, double fraction);
// A positive number from the environment, `fallback` when unset, 0 when malformed.
double NumberFromEnvironment(const char* name, double fallback);

}  // namespace pinwatch::bench
