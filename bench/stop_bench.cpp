// How long Device::Stop (what Disconnect waits for) takes in the three situations
// that matter: idle between polls, in the middle of a connect that a black-hole
// module never completes, and in the middle of an exchange with a module that
// accepted the request and stays silent. Only Stop is timed; every iteration starts
// the device afresh, waits until it is in the situation, then lets a varying few
// milliseconds pass so that Stop meets the thread at different points of its waits.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "device/device.h"

namespace pinwatch::bench {
namespace {

constexpr int kStops = 30;
constexpr double kTargetSeconds = 0.050;
// Generous: only a broken device or simulator takes this long to get there.
constexpr std::chrono::milliseconds kReachTimeout{3000};

enum class Situation { kIdle, kConnecting, kExchanging };

// Waits until the device, just started, is in `situation`.
bool Reach(Situation situation, EventCounter& states) {
  switch (situation) {
    case Situation::kIdle:
      return states.WaitFor(1, kReachTimeout);  // the first poll is made at once
    case Situation::kConnecting:
      return LogMarkCounter(LogMark::kConnectTo).WaitFor(1, kReachTimeout);
    case Situation::kExchanging:
      return LogMarkCounter(LogMark::kConnected).WaitFor(1, kReachTimeout);
  }
  return false;
}

// Whether the device was still in `situation` when Stop cut it short (asked after
// Stop, when no callback can follow): a module that answered or a connect that
// ended by itself would make the figure meaningless.
bool StillIn(Situation situation, const EventCounter& states) {
  switch (situation) {
    case Situation::kIdle:
      return true;
    case Situation::kConnecting:
      return LogMarkCounter(LogMark::kConnected).count() == 0 &&
             LogMarkCounter(LogMark::kConnectionFailed).count() == 0;
    case Situation::kExchanging:
      return states.count() == 0;
  }
  return false;
}

void RunStopBenchmark(benchmark::State& state, Situation situation,
                      const std::vector<std::string>& simArgs) {
  std::vector<std::string> args = {"--inputs", kSimInputs};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  testing::SimProcess sim(SimPath(), args);
  if (!sim.running()) {
    FailBenchmark(state, "pe08-sim did not start");
    return;
  }
  EventCounter states;
  Device device;
  device.SetStateCallback(&CountStateCallback, &states);
  device.Configure(kLoopbackHost, sim.port(), kProductPollPeriodMs);

  double worst = 0;
  int overTarget = 0;
  int iteration = 0;
  for (auto _ : state) {
    states.Reset();
    ResetLogMarks();
    if (device.Start() != 0) {
      FailBenchmark(state, "Device::Start failed");
      break;
    }
    if (!Reach(situation, states)) {
      device.Stop();
      FailBenchmark(state, "the device did not get into the situation to stop in");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + (iteration % 10) * 2));
    ++iteration;
    const Clock::time_point start = Clock::now();
    device.Stop();
    const double seconds = SecondsBetween(start, Clock::now());
    if (!StillIn(situation, states)) {
      FailBenchmark(state, "the device left the situation before Stop");
      break;
    }
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    overTarget += seconds > kTargetSeconds ? 1 : 0;
  }
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["over_50ms"] = overTarget;
  char label[64];
  std::snprintf(label, sizeof label, "worst %.1f ms (target <= 50)", worst * 1e3);
  state.SetLabel(label);
}

void BM_StopIdle(benchmark::State& state) { RunStopBenchmark(state, Situation::kIdle, {}); }

void BM_StopConnecting(benchmark::State& state) {
  RunStopBenchmark(state, Situation::kConnecting, {"--fault", "blackhole"});
}

void BM_StopSilentModule(benchmark::State& state) {
  RunStopBenchmark(state, Situation::kExchanging, {"--fault", "silent"});
}

BENCHMARK(BM_StopIdle)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopConnecting)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopSilentModule)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pinwatch::bench

int main(int argc, char** argv) { return pinwatch::bench::RunBenchmarks(argc, argv); }
