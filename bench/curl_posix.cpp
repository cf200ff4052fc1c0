// Curl fetching the status page, one process per fetch, beside the blocking
// exchange of the floors: how far ahead of a general-purpose client the plain
// exchange is (natively only).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "floors.h"

extern char** environ;

namespace pinwatch::bench {
namespace {

// Fetches `url` with a curl process of its own; `*matched` tells whether the page
// held the simulator's inputs. False when curl could not be started.
bool CurlFetch(const std::string& url, bool* matched) {
  int out[2];
  if (pipe(out) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  // No curlrc and no proxy: the page comes straight from loopback.
  std::vector<std::string> args = {"curl", "-q", "-s", "--noproxy", "*", url};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
  waitpid(pid, &status, 0);
  *matched = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             body.find(std::string("<in>") + kSimInputs) != std::string::npos;
  return true;
}

}  // namespace

void RunCurl(benchmark::State& run, BenchContext& c) {
  if (std::system("command -v curl >/dev/null") != 0) {
    run.SkipWithError("curl is not on PATH");  // not a fault of the plugin
    return;
  }
  const int port = SimPortOrFail(run, c, SimKind::kNormal);
  if (port == 0) {
    return;
  }
  const std::string url =
      std::string("http://") + kLoopbackHost + ":" + std::to_string(port) + "/stat.php";
  std::vector<double> curls;
  std::vector<double> exchanges;
  while (run.KeepRunning()) {
    bool matched = false;
    Clock::time_point start = Clock::now();
    const bool ran = CurlFetch(url, &matched);
    const double curl = SecondsBetween(start, Clock::now());
    std::uint8_t state = 0;
    start = Clock::now();
    const bool exchanged = BlockingExchange(port, &state);
    const double exchange = SecondsBetween(start, Clock::now());
    if (!ran || !matched || !exchanged || state != kSimState) {
      Fail(run, ran ? "a fetch did not read the simulator's inputs" : "curl did not run");
      return;
    }
    curls.push_back(curl);
    exchanges.push_back(exchange);
    run.SetIterationTime(curl);
  }
  if (!curls.empty()) {
    run.counters["curl_median_ms"] = Percentile(curls, 0.5) * 1e3;
    run.counters["exchange_median_ms"] = Percentile(exchanges, 0.5) * 1e3;
  }
}

}  // namespace pinwatch::bench
