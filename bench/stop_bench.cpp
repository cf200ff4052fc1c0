// How long Device::Stop (what Disconnect waits for) takes in the situations that
// matter: idle between polls, in the middle of a connect that a black-hole module
// never completes, in the middle of an exchange with a module that accepted the
// request and stays silent or trickles its reply, and while the module's name
// resolves at a name server that never answers. Only Stop is timed; every iteration
// starts the device afresh, waits until it is in the situation, then lets a varying
// few milliseconds pass so that Stop meets the thread at different points of its
// waits.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "device/device.h"
#include "device/socket_calls.h"
#include "silent_resolver.h"

namespace pinwatch::bench {
namespace {

constexpr int kStops = 30;
constexpr double kTargetSeconds = 0.002;
// Generous: only a broken device or simulator takes this long to get there.
constexpr std::chrono::milliseconds kReachTimeout{3000};

enum class Situation { kIdle, kConnecting, kExchanging, kResolving };

// Waits until the device, just started, is in `situation`.
bool Reach(Situation situation, EventCounter& states) {
  switch (situation) {
    case Situation::kIdle:
      return states.WaitFor(1, kReachTimeout);  // the first poll is made at once
    case Situation::kConnecting:
      return LogMarkCounter(LogMark::kConnectTo).WaitFor(1, kReachTimeout);
    case Situation::kExchanging:
      return LogMarkCounter(LogMark::kConnected).WaitFor(1, kReachTimeout);
    case Situation::kResolving:
      return test::SilentResolver::WaitForBlocked(1, kReachTimeout);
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
    case Situation::kResolving:
      return LogMarkCounter(LogMark::kConnected).count() == 0;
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
  // A name that only the silent resolver ever sees.
  const bool resolving = situation == Situation::kResolving;
  device.Configure(resolving ? "pe08.invalid" : kLoopbackHost, sim.port(), kProductPollPeriodMs);
  const DeviceSocketCalls saved = ActiveDeviceSocketCalls();
  if (resolving) {
    ActiveDeviceSocketCalls().lookUpHost = &test::SilentResolver::LookUp;
  }

  double worst = 0;
  int overTarget = 0;
  int iteration = 0;
  for (auto _ : state) {
    states.Reset();
    ResetLogMarks();
    test::SilentResolver::Arm();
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
    test::SilentResolver::Release(kReachTimeout);
    if (!StillIn(situation, states)) {
      FailBenchmark(state, "the device left the situation before Stop");
      break;
    }
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    overTarget += seconds > kTargetSeconds ? 1 : 0;
  }
  test::SilentResolver::Release(kReachTimeout);
  ActiveDeviceSocketCalls() = saved;
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["over_2ms"] = overTarget;
  char label[64];
  std::snprintf(label, sizeof label, "worst %.2f ms (target <= 2)", worst * 1e3);
  state.SetLabel(label);
}

void BM_StopIdle(benchmark::State& state) { RunStopBenchmark(state, Situation::kIdle, {}); }

void BM_StopConnecting(benchmark::State& state) {
  RunStopBenchmark(state, Situation::kConnecting, {"--fault", "blackhole"});
}

void BM_StopSilentModule(benchmark::State& state) {
  RunStopBenchmark(state, Situation::kExchanging, {"--fault", "silent"});
}

void BM_StopTricklingModule(benchmark::State& state) {
  RunStopBenchmark(state, Situation::kExchanging, {"--fault", "drip", "--drip-ms", "50"});
}

void BM_StopResolving(benchmark::State& state) {
  RunStopBenchmark(state, Situation::kResolving, {});
}

BENCHMARK(BM_StopIdle)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopConnecting)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopSilentModule)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopTricklingModule)
    ->Iterations(kStops)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopResolving)->Iterations(kStops)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pinwatch::bench

int main(int argc, char** argv) { return pinwatch::bench::RunBenchmarks(argc, argv); }
