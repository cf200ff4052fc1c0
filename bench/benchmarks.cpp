// The benchmarks through the plugin's exports, each beside its floor.
#include "benchmarks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "floors.h"

namespace pinwatch::bench {
namespace {

using std::chrono::milliseconds;
using Mark = BenchHost::Mark;

// Generous: only a broken plugin or simulator takes this long to get somewhere.
constexpr milliseconds kReachTimeout{5000};
// A Disconnect during a lookup leaves the lookup running until the silent name
// server's time-out (1 s) ends it; while it runs, the plugin starts no other and
// fails the next poll's at once. The next round waits for it to end.
constexpr int kAbandonedLookupEndMs = 1500;

std::atomic<bool> anyFailed{false};

void Count(benchmark::State& run, const char* name, double value) { run.counters[name] = value; }

void SleepMs(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

std::string Format(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Points the plugin at 127.0.0.1:`port` (or `name`:`port`, see PointAt), clears the
// host's record and connects; `*calledAt` (when given) is the moment of the call of
// Connect, `*callSeconds` how long the call took. Disconnects again when Connect
// failed.
bool ConnectTo(BenchContext& c, int port, benchmark::State& run,
               Clock::time_point* calledAt = nullptr, double* callSeconds = nullptr,
               const std::string& name = std::string()) {
  if (!c.plugin.PointAt(port, name)) {
    Fail(run, "cannot write the plugin's settings file");
    return false;
  }
  c.host.Reset();
  const Clock::time_point start = Clock::now();
  if (c.plugin.Connect() != 0) {
    c.plugin.Disconnect();
    Fail(run, "Connect failed");
    return false;
  }
  if (calledAt != nullptr) {
    *calledAt = start;
  }
  if (callSeconds != nullptr) {
    *callSeconds = SecondsBetween(start, Clock::now());
  }
  return true;
}

// ---- Disconnect in the situations that matter -----------------------------------

enum class Situation { kIdle, kConnecting, kSilentModule, kTricklingReply, kResolvingName };

SimKind SimFor(Situation situation) {
  switch (situation) {
    case Situation::kConnecting:
      return SimKind::kBlackhole;
    case Situation::kSilentModule:
      return SimKind::kSilent;
    case Situation::kTricklingReply:
      return SimKind::kDrip;
    case Situation::kIdle:
    case Situation::kResolvingName:
      break;
  }
  return SimKind::kNormal;
}

// Waits until the polling thread, just started, is in `situation`.
bool Reach(Situation situation, BenchHost& host) {
  switch (situation) {
    case Situation::kIdle:
      return host.WaitForStates(1, kReachTimeout);  // the first poll is made at once
    case Situation::kConnecting:
    case Situation::kResolvingName:
      return host.WaitForMark(Mark::kConnectTo, kReachTimeout);
    case Situation::kSilentModule:
    case Situation::kTricklingReply:
      return host.WaitForMark(Mark::kConnected, kReachTimeout);
  }
  return false;
}

// Whether the polling thread had left `situation` by itself before `stopAt`: a
// connect that ended or a module that answered would make the figure meaningless.
// Asked after Disconnect, when no callback can follow.
bool LeftBefore(Situation situation, const BenchHost& host, Clock::time_point stopAt) {
  switch (situation) {
    case Situation::kIdle:
      return false;
    case Situation::kConnecting:
      return host.MarkedBefore(Mark::kConnected, stopAt) ||
             host.MarkedBefore(Mark::kConnectionFailed, stopAt);
    case Situation::kResolvingName:
      return host.MarkedBefore(Mark::kConnected, stopAt) ||
             host.MarkedBefore(Mark::kResolveFailed, stopAt);
    case Situation::kSilentModule:
    case Situation::kTricklingReply:
      return host.states() > 0 && host.stateTime(0) < stopAt;
  }
  return true;
}

// Each iteration connects afresh, waits until the plugin is in the situation, lets
// 1 to 19 ms pass (so that Disconnect meets the thread at different points of its
// waits) and times Disconnect alone. The floor, a bare thread woken from its wait
// and joined after the same pause, is taken in the same iteration.
void RunStop(benchmark::State& run, BenchContext& c, Situation situation) {
  const int port = SimPortOrFail(run, c, SimFor(situation));
  if (port == 0) {
    return;
  }
  // A name only for the lookup; 127.0.0.1 otherwise.
  const std::string name =
      situation == Situation::kResolvingName ? SlowResolvingName() : std::string();
  std::vector<double> stops;
  std::vector<double> floors;
  std::vector<double> bareFloors;
  std::vector<double> fileWork;
  std::vector<double> unconnected;
  SpecifiedWork work{c.plugin.settingsPath()};
  int iteration = 0;
  while (run.KeepRunning()) {
    const int pauseMs = 1 + (iteration++ % 10) * 2;
    if (!ConnectTo(c, port, run, nullptr, nullptr, name)) {
      return;
    }
    if (!Reach(situation, c.host)) {
      c.plugin.Disconnect();
      Fail(run, "the plugin did not get into the situation to disconnect in");
      return;
    }
    SleepMs(pauseMs);
    const Clock::time_point start = Clock::now();
    const int result = c.plugin.Disconnect();
    const double seconds = SecondsBetween(start, Clock::now());
    if (result != 0) {
      Fail(run, "Disconnect failed");
      return;
    }
    if (LeftBefore(situation, c.host, start)) {
      Fail(run, "the plugin left the situation before Disconnect");
      return;
    }
    // The floor after the same pause, over the settings file the Disconnect just saw.
    double floor = 0;
    if (!WakeAndJoin(pauseMs, work, &floor)) {
      Fail(run, "the floor's thread did not start, or the settings file could not be read");
      return;
    }
    fileWork.push_back(work.seconds);
    bareFloors.push_back(floor - work.seconds);
    if (situation == Situation::kIdle) {
      // What Disconnect costs with no thread to stop: the settings file and the log.
      const Clock::time_point again = Clock::now();
      c.plugin.Disconnect();
      unconnected.push_back(SecondsBetween(again, Clock::now()));
    }
    stops.push_back(seconds);
    floors.push_back(floor);
    run.SetIterationTime(seconds);
    if (situation == Situation::kResolvingName) {
      SleepMs(kAbandonedLookupEndMs);
    }
  }
  if (stops.empty()) {
    return;
  }
  const double p90 = Percentile(stops, 0.9);
  Count(run, "p90_ms", p90 * 1e3);
  Count(run, "median_ms", Percentile(stops, 0.5) * 1e3);
  Count(run, "floor_p90_ms", Percentile(floors, 0.9) * 1e3);
  Count(run, "bare_floor_p90_ms", Percentile(bareFloors, 0.9) * 1e3);
  Count(run, "floor_file_median_ms", Percentile(fileWork, 0.5) * 1e3);
  if (!unconnected.empty()) {
    Count(run, "unconnected_median_ms", Percentile(unconnected, 0.5) * 1e3);
  }
  run.SetLabel(Format("p90 %.3f ms, floor %.3f ms", p90 * 1e3, Percentile(floors, 0.9) * 1e3));
}

// ---- Connect -> first published state --------------------------------------------

// Connect, then the first state callback; `*first` runs from the call of Connect to
// the callback, `*call` to the return of Connect.
bool PluginFirstState(benchmark::State& run, BenchContext& c, int port, double* first,
                      double* call) {
  Clock::time_point start;
  if (!ConnectTo(c, port, run, &start, call)) {
    return false;
  }
  const bool published = c.host.WaitForStates(1, kReachTimeout);
  c.plugin.Disconnect();
  if (!published || c.host.lastState() != kSimState) {
    Fail(run, "the plugin did not publish the simulator's inputs");
    return false;
  }
  *first = SecondsBetween(start, c.host.stateTime(0));
  return true;
}

bool TimedExchange(bool (*exchange)(int, std::uint8_t*), int port, double* seconds) {
  std::uint8_t state = 0;
  const Clock::time_point start = Clock::now();
  const bool ok = exchange(port, &state);
  *seconds = SecondsBetween(start, Clock::now());
  return ok && state == kSimState;
}

// The plugin's figure and three others beside it, in an order that rotates every
// iteration: the floor (a fresh thread making the exchange), the same non-blocking
// exchange inline, and a blocking one inline. Disconnect is not timed.
void RunFirstState(benchmark::State& run, BenchContext& c) {
  const int port = SimPortOrFail(run, c, SimKind::kNormal);
  if (port == 0) {
    return;
  }
  std::vector<double> firsts;
  std::vector<double> calls;
  std::vector<double> floors;
  std::vector<double> inlines;
  std::vector<double> blockings;
  std::vector<double> bareFloors;
  std::vector<double> fileWork;
  SpecifiedWork work{c.plugin.settingsPath()};
  int iteration = 0;
  while (run.KeepRunning()) {
    double first = 0;
    double call = 0;
    double floor = 0;
    double inlined = 0;
    double blocking = 0;
    for (int step = 0; step < 4; ++step) {
      bool ok = true;
      std::uint8_t state = 0;
      switch ((iteration + step) % 4) {
        case 0:
          if (!PluginFirstState(run, c, port, &first, &call)) {
            return;
          }
          break;
        case 1:
          // The file the plugin's Connect reads (written once, then left as it is).
          ok = c.plugin.PointAt(port) && FreshThreadExchange(port, work, &state, &floor) &&
               state == kSimState;
          fileWork.push_back(work.seconds);
          break;
        case 2:
          ok = TimedExchange(&NonBlockingExchange, port, &inlined);
          break;
        case 3:
          ok = TimedExchange(&BlockingExchange, port, &blocking);
          break;
      }
      if (!ok) {
        Fail(run, "a floor's exchange did not read the simulator's inputs");
        return;
      }
    }
    ++iteration;
    firsts.push_back(first);
    calls.push_back(call);
    floors.push_back(floor);
    bareFloors.push_back(floor - work.seconds);
    inlines.push_back(inlined);
    blockings.push_back(blocking);
    run.SetIterationTime(first);
  }
  if (firsts.empty()) {
    return;
  }
  const double median = Percentile(firsts, 0.5);
  const double floor = Percentile(floors, 0.5);
  Count(run, "median_ms", median * 1e3);
  Count(run, "floor_median_ms", floor * 1e3);
  Count(run, "bare_floor_median_ms", Percentile(bareFloors, 0.5) * 1e3);
  Count(run, "floor_file_median_ms", Percentile(fileWork, 0.5) * 1e3);
  Count(run, "inline_median_ms", Percentile(inlines, 0.5) * 1e3);
  Count(run, "blocking_median_ms", Percentile(blockings, 0.5) * 1e3);
  Count(run, "connect_call_median_ms", Percentile(calls, 0.5) * 1e3);
  run.SetLabel(Format("first/floor %.2f (floor %.3f ms)", median / floor, floor * 1e3));
}

// ---- Idle cost -------------------------------------------------------------------

constexpr int kIdleRounds = 3;

// The CPU time of the process while the plugin is connected, beside that of a bare
// thread sleeping 20 ms in a loop. The two take turns in rounds, so that a change
// in the machine's load meets both; together each gets PINWATCH_IDLE_SECONDS
// (default 12). The plugin's windows open a second after its first poll and hold
// its passes only; what a poll costs shows in FirstState.
void RunIdleCpu(benchmark::State& run, BenchContext& c) {
  const double window = NumberFromEnvironment("PINWATCH_IDLE_SECONDS", 12);
  if (window <= 0) {
    Fail(run, "PINWATCH_IDLE_SECONDS is not a positive number of seconds");
    return;
  }
  const int port = SimPortOrFail(run, c, SimKind::kNormal);
  if (port == 0) {
    return;
  }
  const double slice = window / kIdleRounds;
  while (run.KeepRunning()) {
    double cpu = 0;
    double wall = 0;
    double floorCpu = 0;
    double floorWall = 0;
    int polls = 0;
    for (int round = 0; round < kIdleRounds; ++round) {
      double roundCpu = 0;
      double roundWall = 0;
      if (!BareLoopCpu(slice, &roundCpu, &roundWall)) {
        Fail(run, "the floor's thread did not start");
        return;
      }
      floorCpu += roundCpu;
      floorWall += roundWall;
      if (!ConnectTo(c, port, run)) {
        return;
      }
      if (!c.host.WaitForStates(1, kReachTimeout)) {
        c.plugin.Disconnect();
        Fail(run, "the plugin did not publish a state");
        return;
      }
      SleepMs(1000);
      const int statesBefore = c.host.states();
      const double cpuBefore = ProcessCpuSeconds();
      const Clock::time_point start = Clock::now();
      std::this_thread::sleep_until(start + std::chrono::duration<double>(slice));
      cpu += ProcessCpuSeconds() - cpuBefore;
      wall += SecondsBetween(start, Clock::now());
      polls += c.host.states() - statesBefore;
      c.plugin.Disconnect();
    }
    run.SetIterationTime(wall);
    Count(run, "core_ppm", cpu / wall * 1e6);
    Count(run, "floor_core_ppm", floorCpu / floorWall * 1e6);
    Count(run, "polls", polls);
    run.SetLabel(
        Format("%.4f %% of one core, floor %.4f %%", cpu / wall * 100, floorCpu / floorWall * 100));
  }
}

// ---- Poll interval and link down --------------------------------------------------

// The time between polls over PINWATCH_BENCH_POLLS polls (default 5), against the
// nominal 500 passes of 20 ms; then the simulator is ended right after a good poll
// and the time until the link is reported down is taken, against the nominal 1000
// passes.
void RunPollInterval(benchmark::State& run, BenchContext& c) {
  const double pollsWanted = NumberFromEnvironment("PINWATCH_BENCH_POLLS", 5);
  if (pollsWanted < 2 || pollsWanted > BenchHost::kMaxStates ||
      pollsWanted != std::floor(pollsWanted)) {
    Fail(run, "PINWATCH_BENCH_POLLS is not a whole number from 2 to 64");
    return;
  }
  const int polls = static_cast<int>(pollsWanted);
  const int port = SimPortOrFail(run, c, SimKind::kLinkDown);
  if (port == 0) {
    return;
  }
  const double linkDownNominal = kTicksUntilLinkDown * kPassSeconds;
  while (run.KeepRunning()) {
    if (!ConnectTo(c, port, run)) {
      return;
    }
    const auto pollsTimeout = std::chrono::duration_cast<milliseconds>(
        std::chrono::duration<double>((polls - 1) * kPollPeriodSeconds + 20));
    if (!c.host.WaitForStates(polls, pollsTimeout)) {
      c.plugin.Disconnect();
      Fail(run, "the plugin did not poll often enough");
      return;
    }
    const Clock::time_point lastGood = c.host.stateTime(polls - 1);
    if (!c.sims.Stop(SimKind::kLinkDown)) {
      c.plugin.Disconnect();
      Fail(run, "pe08-sim could not be stopped");
      return;
    }
    const auto downTimeout = std::chrono::duration_cast<milliseconds>(
        std::chrono::duration<double>(linkDownNominal + 20));
    const bool down = c.host.WaitForLinkDown(downTimeout);
    c.plugin.Disconnect();
    if (!down || c.host.states() != polls) {
      Fail(run, down ? "a state was published after the simulator ended"
                     : "the link was not reported down");
      return;
    }
    std::vector<double> intervals;
    for (int i = 1; i < polls; ++i) {
      intervals.push_back(SecondsBetween(c.host.stateTime(i - 1), c.host.stateTime(i)));
    }
    const double median = Percentile(intervals, 0.5);
    const double linkDown = SecondsBetween(lastGood, c.host.linkDownTime());
    run.SetIterationTime(SecondsBetween(c.host.stateTime(0), lastGood));
    Count(run, "interval_median_s", median);
    Count(run, "interval_nominal_s", kPollPeriodSeconds);
    Count(run, "linkdown_s", linkDown);
    Count(run, "linkdown_nominal_s", linkDownNominal);
    Count(run, "polls", polls);
    run.SetLabel(Format("interval %.3f s, link down after %.3f s", median, linkDown));
  }
}

template <Situation situation>
void RunStopIn(benchmark::State& run, BenchContext& c) {
  RunStop(run, c, situation);
}

}  // namespace

void RegisterBenchmarks(BenchContext& context) {
  using Body = void (*)(benchmark::State&, BenchContext&);
  const auto add = [&context](const char* name, int iterations, Body body) {
    benchmark::RegisterBenchmark(name,
                                 [&context, body](benchmark::State& run) { body(run, context); })
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  add("Stop/Idle", 30, &RunStopIn<Situation::kIdle>);
  add("Stop/Connecting", 30, &RunStopIn<Situation::kConnecting>);
  add("Stop/SilentModule", 30, &RunStopIn<Situation::kSilentModule>);
  add("Stop/TricklingReply", 30, &RunStopIn<Situation::kTricklingReply>);
  if (!SlowResolvingName().empty()) {
    // Each Disconnect leaves a lookup worker behind that ends with its lookup (1 s
    // against the silent name server), so fewer rounds than the others.
    add("Stop/ResolvingName", 20, &RunStopIn<Situation::kResolvingName>);
  }
  add("FirstState", 100, &RunFirstState);
  add("IdleCpu", 1, &RunIdleCpu);
  add("PollInterval", 1, &RunPollInterval);
  add("Soak", 1, &RunSoak);
#ifndef _WIN32
  add("Curl", 20, &RunCurl);
#endif
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(fraction * static_cast<double>(values.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

bool AnyFailed() { return anyFailed.load(); }

void Fail(benchmark::State& run, const char* why) {
  anyFailed.store(true);
  run.SkipWithError(why);
}

int SimPortOrFail(benchmark::State& run, BenchContext& context, SimKind kind) {
  const int port = context.sims.Port(kind);
  if (port == 0) {
    Fail(run, "pe08-sim did not start");
  }
  return port;
}

double NumberFromEnvironment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return *end == '\0' && value > 0 ? value : 0;
}

}  // namespace pinwatch::bench
