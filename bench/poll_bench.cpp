// The cost of one poll of pe08-sim on loopback: the device link's own path (resolve,
// non-blocking connect and waits on the socket and the stop event, status exchange,
// close), a minimal blocking client doing the same exchange, and curl fetching the
// same page. The ratio benchmark interleaves the first two so that both see the
// same machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "device/socket.h"
#include "device/socket_wait.h"
#include "device/status_exchange.h"

extern char** environ;

namespace pinwatch::bench {
namespace {

constexpr int kPolls = 2000;
constexpr int kCurlRuns = 50;

// One poll as the polling thread makes it; the log lines of a successful poll
// are left out, the socket work is all there. Returns whether a state was read.
bool PinwatchPoll(int port, std::uint8_t* state) {
  static const StopSignal neverStopped;
  const DeviceTiming timing;  // the product's bounds
  SocketAddress address;
  if (!ParseIpv4Address(kLoopbackHost, port, &address)) {
    return false;
  }
  const SocketHandle socket = OpenStreamSocket(address.family);
  if (socket == kInvalidSocket) {
    return false;
  }
  bool connected = SetSendTimeout(socket, timing.sendTimeoutMs);
  if (connected) {
    int error = 0;
    connected = ConnectUntil(socket, address,
                             Clock::now() + std::chrono::milliseconds(timing.connectTimeoutMs),
                             neverStopped, &error) == BoundedConnect::kConnected;
  }
  bool read = false;
  if (connected) {
    const ExchangeResult result = RunStatusExchange(socket, kLoopbackHost, timing, neverStopped);
    read = result.outcome == ExchangeOutcome::kState;
    *state = result.state;
  }
  SocketClose(socket);
  return read;
}

// The same exchange the plainest way there is: blocking calls, no time-outs.
bool RawPoll(int port, std::uint8_t* state) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, kLoopbackHost, &address.sin_addr) != 1) {
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return false;
  }
  char request[256];
  const int length = std::snprintf(
      request, sizeof request, "GET /stat.php HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n",
      kLoopbackHost);
  char reply[kReplyBufferSize];
  std::size_t received = 0;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request, static_cast<std::size_t>(length), MSG_NOSIGNAL) == length;
  while (ok && received < sizeof reply - 1) {
    const ssize_t count = ::recv(fd, reply + received, sizeof reply - 1 - received, 0);
    if (count <= 0) {
      break;
    }
    received += static_cast<std::size_t>(count);
  }
  ::close(fd);
  reply[received] = '\0';
  const char* tag = ok ? std::strstr(reply, "<in>") : nullptr;
  if (tag == nullptr) {
    return false;
  }
  unsigned value = 0;
  for (int i = 0; i < 8 && (tag[4 + i] == '0' || tag[4 + i] == '1'); ++i) {
    value |= static_cast<unsigned>(tag[4 + i] - '0') << (7 - i);
  }
  *state = static_cast<std::uint8_t>(value);
  return true;
}

using PollFunction = bool (*)(int port, std::uint8_t* state);

// Runs `poll` once, checks what it read and returns the time it took.
bool TimedPoll(PollFunction poll, int port, double* seconds) {
  std::uint8_t state = 0;
  const Clock::time_point start = Clock::now();
  const bool ok = poll(port, &state);
  *seconds = SecondsBetween(start, Clock::now());
  return ok && state == kSimState;
}

bool StartSim(benchmark::State& state, testing::SimProcess& sim) {
  if (!sim.running()) {
    FailBenchmark(state, "pe08-sim did not start");
    return false;
  }
  return true;
}

void RunPollBenchmark(benchmark::State& state, PollFunction poll, const char* what) {
  testing::SimProcess sim(SimPath(), {"--inputs", kSimInputs});
  if (!StartSim(state, sim)) {
    return;
  }
  for (auto _ : state) {
    std::uint8_t read = 0;
    if (!poll(sim.port(), &read) || read != kSimState) {
      FailBenchmark(state, std::string(what) + ": the poll did not read the simulator's inputs");
      break;
    }
  }
}

void BM_PollPinwatch(benchmark::State& state) {
  RunPollBenchmark(state, &PinwatchPoll, "pinwatch");
}

void BM_PollRawClient(benchmark::State& state) { RunPollBenchmark(state, &RawPoll, "raw client"); }

double Median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Pinwatch's poll and the raw client's poll in turns (the order swapping every
// iteration); the iteration time is the sum of both.
void BM_PollRatio(benchmark::State& state) {
  testing::SimProcess sim(SimPath(), {"--inputs", kSimInputs});
  if (!StartSim(state, sim)) {
    return;
  }
  std::vector<double> pinwatch;
  std::vector<double> raw;
  pinwatch.reserve(static_cast<std::size_t>(state.max_iterations));
  raw.reserve(static_cast<std::size_t>(state.max_iterations));
  bool pinwatchFirst = true;
  for (auto _ : state) {
    double a = 0;
    double b = 0;
    bool ok = false;
    if (pinwatchFirst) {
      ok = TimedPoll(&PinwatchPoll, sim.port(), &a) && TimedPoll(&RawPoll, sim.port(), &b);
    } else {
      ok = TimedPoll(&RawPoll, sim.port(), &b) && TimedPoll(&PinwatchPoll, sim.port(), &a);
    }
    if (!ok) {
      FailBenchmark(state, "a poll did not read the simulator's inputs");
      break;
    }
    pinwatchFirst = !pinwatchFirst;
    pinwatch.push_back(a);
    raw.push_back(b);
    state.SetIterationTime(a + b);
  }
  if (pinwatch.empty()) {
    return;
  }
  double pinwatchTotal = 0;
  double rawTotal = 0;
  for (std::size_t i = 0; i < pinwatch.size(); ++i) {
    pinwatchTotal += pinwatch[i];
    rawTotal += raw[i];
  }
  const double n = static_cast<double>(pinwatch.size());
  const double pinwatchMedian = Median(pinwatch);
  const double rawMedian = Median(raw);
  state.counters["pinwatch_us"] = pinwatchTotal / n * 1e6;
  state.counters["raw_us"] = rawTotal / n * 1e6;
  state.counters["ratio"] = pinwatchTotal / rawTotal;
  state.counters["ratio_median"] = pinwatchMedian / rawMedian;
  char label[64];
  std::snprintf(label, sizeof label, "pinwatch/raw %.2f (target <= 2)", pinwatchTotal / rawTotal);
  state.SetLabel(label);
}

// Fetches `url` with a curl process of its own; `matched` tells whether the page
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
  std::string noproxy = "*";
  std::string urlText = url;
  char curl[] = "curl";
  char quiet[] = "-q";
  char silent[] = "-s";
  char noproxyFlag[] = "--noproxy";
  char* argv[] = {curl, quiet, silent, noproxyFlag, noproxy.data(), urlText.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv, environ);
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

// One curl process per iteration, timed alone; each iteration also makes one
// Pinwatch poll, outside the iteration time, so that the two compare within the run.
void BM_PollCurl(benchmark::State& state) {
  testing::SimProcess sim(SimPath(), {"--inputs", kSimInputs});
  if (!StartSim(state, sim)) {
    return;
  }
  const std::string url =
      std::string("http://") + kLoopbackHost + ":" + std::to_string(sim.port()) + "/stat.php";
  double curlTotal = 0;
  double pinwatchTotal = 0;
  for (auto _ : state) {
    bool matched = false;
    const Clock::time_point start = Clock::now();
    const bool ran = CurlFetch(url, &matched);
    const double seconds = SecondsBetween(start, Clock::now());
    double pinwatch = 0;
    if (!ran || !matched || !TimedPoll(&PinwatchPoll, sim.port(), &pinwatch)) {
      FailBenchmark(state,
                    ran ? "a fetch did not read the simulator's inputs" : "curl did not run");
      break;
    }
    curlTotal += seconds;
    pinwatchTotal += pinwatch;
    state.SetIterationTime(seconds);
  }
  if (pinwatchTotal > 0) {
    state.counters["curl_over_pinwatch"] = curlTotal / pinwatchTotal;
  }
}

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

}  // namespace
}  // namespace pinwatch::bench

int main(int argc, char** argv) {
  using namespace pinwatch::bench;
  benchmark::RegisterBenchmark("BM_PollPinwatch", &BM_PollPinwatch)
      ->Iterations(kPolls)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PollRawClient", &BM_PollRawClient)
      ->Iterations(kPolls)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PollRatio", &BM_PollRatio)
      ->Iterations(kPolls)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  if (CurlOnPath()) {
    benchmark::RegisterBenchmark("BM_PollCurl", &BM_PollCurl)
        ->Iterations(kCurlRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  } else {
    std::fprintf(stderr, "curl not found on PATH: BM_PollCurl skipped\n");
  }
  return RunBenchmarks(argc, argv);
}
