// The benchmarks natively, under Google Benchmark: Pinwatch.so through its exports
// against pe08-sim on loopback (bench_cases.cpp), and curl fetching the same page
// for comparison. Run inside a loopback-only network namespace (scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "floors.h"
#include "support/module_setup.h"

// Main refuses to run unless sockets stay on loopback, then loads the plugin and registers the
// cases of BenchCases(), plus RunCurl when curl is found, with Google Benchmark. Each registered
// lambda wraps the library's state in a GoogleBenchmarkRun, so a case body sees only the BenchRun
// interface. The cases share one BenchContext, whose plugin, host and simulators live in main
// until the run is over. The exit code is 1 when the plugin does not load or a case fails, and 2
// for a wrong namespace, an unknown argument or a filter that matches nothing.
extern char** environ;

namespace pinwatch::bench {
namespace {

// SkipWithError marks only the one benchmark in the report, so Fail also records the failure here
// for main to turn into the exit code.
std::atomic<bool> anyFailed{false};

// BenchRun over Google Benchmark's state; the iteration time is manual.
class GoogleBenchmarkRun : public BenchRun {
 public:
  explicit GoogleBenchmarkRun(benchmark::State& state) : state_(state) {}
  bool Next() override { return state_.KeepRunning(); }
  // Needed in every iteration: with UseManualTime the report counts only the seconds set here.
  void SetIterationSeconds(double seconds) override { state_.SetIterationTime(seconds); }
  void SetCounter(const std::string& name, double value) override { state_.counters[name] = value; }
  void SetLabel(const std::string& label) override { state_.SetLabel(label); }
  void Fail(const std::string& why) override {
    anyFailed.store(true);
    state_.SkipWithError(why.c_str());
  }

 private:
  benchmark::State& state_;
};

// Fetches `url` with a curl process of its own; `*matched` tells whether the page
// held the simulator's inputs. False when curl could not be started.
bool CurlFetch(const std::string& url, bool* matched) {
  int out[2];
  if (pipe(out) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: the child's stdout must become the pipe's write end before both original
  // descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  // No curlrc and no proxy: the page comes straight from loopback.
  std::vector<std::string> args = {"curl", "-q", "-s", "--noproxy", "*", url};
  // These pointers reach into the strings of `args`, which must stay unchanged until the spawn;
  // the closing null ends the list.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns an error number instead of setting errno; 0 means the child was started.
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading, or read would never report the end of
  // the output and the loop would hang.
  close(out[1]);
  std::string body;
  char buffer[4096];
  ssize_t count = 0;
  while (spawned == 0 && (count = read(out[0], buffer, sizeof buffer)) > 0) {
    body.append(buffer, static_cast<std::size_t>(count));
  }
  close(out[0]);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit. It
  // also reaps the process, so iterations leave no zombies.
  waitpid(pid, &status, 0);
  *matched = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             body.find(std::string("<in>") + kSimInputs) != std::string::npos;
  return true;
}

// Cuts PATH at each colon: "/usr/bin:/bin" gives "/usr/bin", then "/bin". Without a colon, substr
// takes the whole remainder and `rest` becomes empty, which ends the loop. Empty entries are
// skipped.
bool CurlOnPath() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((dir + "/curl").c_str(), X_OK) == 0) {
      return true;
    }
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

// One curl process per iteration, timed alone, beside the raw blocking exchange of
// the floors: how far ahead of a general-purpose client the plain exchange is.
void RunCurl(BenchRun& run, BenchContext& c) {
  const int port = c.sims.Port(SimKind::kNormal);
  if (port == 0) {
    run.Fail("pe08-sim did not start");
    return;
  }
  const std::string url =
      std::string("http://") + kLoopbackHost + ":" + std::to_string(port) + "/stat.php";
  std::vector<double> curls;
  std::vector<double> exchanges;
  while (run.Next()) {
    bool matched = false;
    Clock::time_point start = Clock::now();
    const bool ran = CurlFetch(url, &matched);
    // Covers the whole life of the process: spawn, transfer, exit and reaping.
    const double curl = SecondsBetween(start, Clock::now());
    std::uint8_t state = 0;
    start = Clock::now();
    const bool exchanged = BlockingExchange(port, &state);
    const double exchange = SecondsBetween(start, Clock::now());
    // Checked once both clocks have stopped and before anything is recorded, so a wrong reply
    // never enters the medians. The inputs 10100101 must come back as 0xA5.
    if (!ran || !matched || !exchanged || state != kSimState) {
      run.Fail(ran ? "a fetch did not read the simulator's inputs" : "curl did not run");
      return;
    }
    curls.push_back(curl);
    exchanges.push_back(exchange);
    // Only curl's time becomes the iteration time; the exchange shows up in the counters alone.
    run.SetIterationSeconds(curl);
  }
  if (!curls.empty()) {
    // Samples are in seconds, so 0.005 becomes 5 ms; the ratio below needs no scaling.
    run.SetCounter("curl_median_ms", Percentile(curls, 0.5) * 1e3);
    run.SetCounter("exchange_median_ms", Percentile(exchanges, 0.5) * 1e3);
    run.SetCounter("curl_over_exchange", Percentile(curls, 0.5) / Percentile(exchanges, 0.5));
  }
}

}  // namespace
}  // namespace pinwatch::bench

int main(int argc, char** argv) {
  using namespace pinwatch::bench;
  if (!pinwatch::test::SocketsStayOnLoopback()) {
    std::fprintf(stderr,
                 "%s: run inside a loopback-only network namespace (scripts/bench.sh does)\n",
                 argv[0]);
    return 2;
  }
  PluginUnderTest plugin;
  if (!plugin.loaded()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], plugin.problem().c_str());
    return 1;
  }
  BenchHost host;
  Sims sims;
  plugin.RegisterHost(host);
  BenchContext context{plugin, host, sims};

  std::vector<BenchCase> cases = BenchCases();
  if (CurlOnPath()) {
    cases.push_back({"Curl", 20, &RunCurl});
  } else {
    std::fprintf(stderr, "curl not found on PATH: Curl skipped\n");
  }
  for (const BenchCase& benchCase : cases) {
    // Copied because the lambda outlives this loop variable; `context` can be captured by
    // reference since the benchmarks run before main returns.
    const auto body = benchCase.run;
    benchmark::RegisterBenchmark(benchCase.name.c_str(),
                                 [body, &context](benchmark::State& state) {
                                   GoogleBenchmarkRun run(state);
                                   body(run, context);
                                 })
        ->Iterations(benchCase.iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Removes the flags it knows from argv, so whatever is left afterwards is unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ran == 0) {
    std::fprintf(stderr, "%s: no benchmark matches the filter\n", argv[0]);
    return 2;
  }
  return anyFailed.load() ? 1 : 0;
}
