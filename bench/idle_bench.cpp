// The idle cost of a connected device: the CPU time this process spends (user and
// system, all threads) while a Device polls pe08-sim with the product's period,
// over a window of PINWATCH_IDLE_SECONDS seconds (default 10), as a share of one
// core. Most of it is the polling thread waking every pass; the polls themselves
// come once per period.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_support.h"
#include "device/device.h"

namespace pinwatch::bench {
namespace {

constexpr double kDefaultWindowSeconds = 10;

// The window from the environment; 0 for a value that is not a positive number.
double WindowSeconds() {
  const char* text = std::getenv("PINWATCH_IDLE_SECONDS");
  if (text == nullptr || *text == '\0') {
    return kDefaultWindowSeconds;
  }
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  return *end == '\0' && seconds > 0 ? seconds : 0;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_IdleCost(benchmark::State& state) {
  const double window = WindowSeconds();
  if (window <= 0) {
    FailBenchmark(state, "PINWATCH_IDLE_SECONDS is not a positive number of seconds");
    return;
  }
  testing::SimProcess sim(SimPath(), {"--inputs", kSimInputs});
  if (!sim.running()) {
    FailBenchmark(state, "pe08-sim did not start");
    return;
  }
  EventCounter polls;
  EventCounter ticks;
  Device device;
  device.SetStateCallback(&CountStateCallback, &polls);
  device.SetTickCallback(&CountTickCallback, &ticks);
  device.Configure(kLoopbackHost, sim.port(), kProductPollPeriodMs);

  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    if (device.Start() != 0) {
      FailBenchmark(state, "Device::Start failed");
      break;
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(window));
    cpu = ProcessCpuSeconds() - cpuBefore;
    wall = SecondsBetween(start, Clock::now());
    device.Stop();
    state.SetIterationTime(wall);
  }
  if (wall <= 0) {
    return;
  }
  if (polls.count() == 0) {
    FailBenchmark(state, "the device read no state from the simulator");
    return;
  }
  const double share = cpu / wall;
  state.counters["cpu_ms"] = cpu * 1e3;
  state.counters["window_s"] = wall;
  // Parts per million of one core: 1000 is 0.1 %.
  state.counters["core_ppm"] = share * 1e6;
  state.counters["polls"] = polls.count();
  state.counters["ticks"] = ticks.count();
  char label[96];
  std::snprintf(label, sizeof label, "%.4f %% of one core over %.0f s", share * 100, wall);
  state.SetLabel(label);
}

BENCHMARK(BM_IdleCost)
    ->Iterations(1)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pinwatch::bench

int main(int argc, char** argv) { return pinwatch::bench::RunBenchmarks(argc, argv); }
