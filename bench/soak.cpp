// The soak: the device link itself (the module's polling code, linked in here)
// polling pe08-sim with passes of 1 ms and a poll in every pass, until it has made
// PINWATCH_SOAK_POLLS polls (natively 100,000, under Wine 10,000). What the process
// holds (threads, descriptors or handles, memory) is counted before Start, after the
// first 1,000 polls, after the last and after Stop: a leak per poll would show as a
// difference between the second and the third. Those two are taken on the polling
// thread in the tick after the poll, when its socket is closed and no poll is under
// way.
#include <atomic>
#include <thread>

#include "benchmarks.h"
#include "device/device.h"
#include "floors.h"
#include "support/process_census.h"

namespace pinwatch::bench {
namespace {

#ifdef _WIN32
constexpr double kDefaultPolls = 10000;
#else
constexpr double kDefaultPolls = 100000;
#endif
constexpr int kWarmPolls = 1000;
// Generous: a poll on loopback takes well under a millisecond natively.
constexpr auto kStallTimeout = std::chrono::seconds(10);

struct PollCount {
  std::atomic<int> good{0};
  std::atomic<int> wrong{0};
  // The polling thread's censuses: after the poll that made kWarmPolls, and after
  // the one that made `polls`; `taken` tells how many are there.
  int polls = 0;
  Holdings census[2];
  std::atomic<int> taken{0};
};

void CountPoll(std::uint8_t state, void* opaque) {
  auto* count = static_cast<PollCount*>(opaque);
  (state == kSimState ? count->good : count->wrong).fetch_add(1, std::memory_order_relaxed);
}

void TakeCensusAfterPoll(void* opaque) {
  auto* count = static_cast<PollCount*>(opaque);
  const int taken = count->taken.load();
  if (taken < 2 && count->good.load() >= (taken == 0 ? kWarmPolls : count->polls)) {
    count->census[taken] = TakeHoldings();
    count->taken.store(taken + 1);
  }
}

// Waits until the polling thread has taken both censuses; false when the polls stall.
bool WaitForCensuses(const PollCount& count) {
  int seen = count.good.load();
  Clock::time_point progress = Clock::now();
  while (count.taken.load() < 2 && Clock::now() - progress < kStallTimeout) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int now = count.good.load();
    if (now != seen) {
      seen = now;
      progress = Clock::now();
    }
  }
  return count.taken.load() == 2;
}

void Report(benchmark::State& run, const char* when, const Holdings& holdings) {
  run.counters[std::string("threads_") + when] = holdings.threads;
  run.counters[std::string("handles_") + when] = static_cast<double>(holdings.handles);
  run.counters[std::string("memory_kib_") + when] = holdings.memoryKib;
}

}  // namespace

void RunSoak(benchmark::State& run, BenchContext& c) {
  const double wanted = NumberFromEnvironment("PINWATCH_SOAK_POLLS", kDefaultPolls);
  if (wanted < 2 * kWarmPolls) {
    Fail(run, "PINWATCH_SOAK_POLLS is not a number of at least 2000");
    return;
  }
  const int polls = static_cast<int>(wanted);
  const int port = SimPortOrFail(run, c, SimKind::kNormal);
  if (port == 0) {
    return;
  }
  PollCount count;
  count.polls = polls;
  Device device;
  DeviceTiming timing;
  timing.passMs = 1;
  device.SetTiming(timing);
  device.SetStateCallback(&CountPoll, &count);
  device.SetTickCallback(&TakeCensusAfterPoll, &count);
  device.Configure(kLoopbackHost, port, timing.passMs);
  while (run.KeepRunning()) {
    const Holdings idle = TakeHoldings();
    if (device.Start() != 0) {
      Fail(run, "the device did not start");
      return;
    }
    const Clock::time_point start = Clock::now();
    const bool all = WaitForCensuses(count);
    const double seconds = SecondsBetween(start, Clock::now());
    device.Stop();
    Holdings stopped = TakeHoldings();
    stopped.threads = test::WaitForThreadCount(idle.threads, std::chrono::seconds(5));
    if (!all || count.wrong.load() != 0) {
      Fail(run, all ? "a poll read the wrong inputs" : "the polls stalled");
      return;
    }
    run.SetIterationTime(seconds);
    run.counters["polls"] = count.good.load();
    run.counters["polls_per_s"] = count.good.load() / seconds;
    Report(run, "idle", idle);
    Report(run, "before", count.census[0]);
    Report(run, "after", count.census[1]);
    Report(run, "stopped", stopped);
  }
}

}  // namespace pinwatch::bench
