// The poll loop of pe08-sim and the answer to each request.
#include "sim/sim_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "sim/errno_text.h"
#include "sim/fault_replies.h"
#include "sim/http_request.h"
#include "sim/loopback_address.h"
#include "sim/sim_log.h"
#include "sim/status_pages.h"

namespace pinwatch::sim {
namespace {

using std::chrono::milliseconds;

// Enough for any test, few enough that a leaking client cannot exhaust our files.
constexpr std::size_t kMaxConnections = 256;
constexpr milliseconds kRequestTimeout{10000};
constexpr milliseconds kAcceptPause{100};

int MillisecondsUntil(Clock::time_point at, Clock::time_point now) {
  if (at <= now) {
    return 0;
  }
  // Rounded up: with 0.4 ms left, 0 would make poll return at once, over and over, until the
  // deadline. The cap of 60000 keeps the value within an int; a longer wait just wakes early and
  // is worked out anew.
  const auto wait = std::chrono::ceil<milliseconds>(at - now).count();
  return static_cast<int>(std::min<long long>(wait, 60000));
}

}  // namespace

// fds[0] is the stop descriptor, fds[1..connections_.size()] the connections in
// their order, then the listener and stdin where they are watched.
struct SimServer::PollSet {
  std::vector<pollfd> fds;
  std::optional<std::size_t> listener;
  std::optional<std::size_t> input;

  short Returned(std::optional<std::size_t> at) const { return at ? fds[*at].revents : 0; }
};

// `options` has been moved from by the time inputs_ is built, so inputs_ reads options_, which
// must stay declared before it.
SimServer::SimServer(SimOptions options)
    : options_(std::move(options)),
      inputs_(options_.inputMode, options_.inputs, milliseconds(options_.stepMs), Clock::now()),
      rng_(std::random_device{}()) {}

SimServer::~SimServer() = default;

bool SimServer::Open(std::string* error) {
  if (!listener_.Open(options_.bind, options_.port, options_.fault, error)) {
    return false;
  }
  stdinOpen_ = options_.inputMode == InputMode::kStdin;
  return true;
}

int SimServer::Run(int stopFd) {
  PollSet set;
  for (;;) {
    const Clock::time_point now = Clock::now();
    FillPollSet(stopFd, now, &set);
    if (poll(set.fds.data(), set.fds.size(), PollTimeout(now)) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "pe08-sim: %s\n", ErrnoText("poll").c_str());
      return 1;
    }
    // Looked at before anything is served, so a stop ends the loop even with replies still under
    // way.
    if ((set.fds[0].revents & POLLIN) != 0) {
      return 0;
    }
    // Takes the time again, since poll may have slept long past the `now` from before it.
    Serve(set, Clock::now());
  }
}

void SimServer::FillPollSet(int stopFd, Clock::time_point now, PollSet* set) {
  // A pause that has run out is cleared before the timeout is computed; left in place it would
  // give a timeout of 0 each round.
  if (acceptPausedUntil_ && now >= *acceptPausedUntil_) {
    acceptPausedUntil_.reset();
  }
  set->fds.clear();
  set->listener.reset();
  set->input.reset();
  set->fds.push_back({stopFd, POLLIN, 0});
  // Serve finds connection i at fds[i + 1], so these entries must directly follow the stop
  // descriptor, in vector order.
  for (const auto& connection : connections_) {
    set->fds.push_back({connection->fd(), connection->Events(), 0});
  }
  // At the limit the listener is left out; otherwise a waiting peer that cannot be accepted would
  // keep poll from sleeping.
  if (listener_.accepting() && !acceptPausedUntil_ && connections_.size() < kMaxConnections) {
    set->listener = set->fds.size();
    set->fds.push_back({listener_.fd(), POLLIN, 0});
  }
  if (stdinOpen_) {
    set->input = set->fds.size();
    set->fds.push_back({STDIN_FILENO, POLLIN, 0});
  }
}

int SimServer::PollTimeout(Clock::time_point now) const {
  std::optional<Clock::time_point> wake = acceptPausedUntil_;
  for (const auto& connection : connections_) {
    const auto deadline = connection->Deadline();
    if (deadline && (!wake || *deadline < *wake)) {
      wake = deadline;
    }
  }
  // The earliest of the deadlines and the pause counts; -1 lets poll sleep until a descriptor is
  // ready.
  return wake ? MillisecondsUntil(*wake, now) : -1;
}

void SimServer::Serve(const PollSet& set, Clock::time_point now) {
  // connections_ must still match the set that was polled, which is why accepting and erasing come
  // after this loop.
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (const short revents = set.fds[i + 1].revents; revents != 0) {
      connections_[i]->OnEvents(revents, now);
    }
  }
  for (auto& connection : connections_) {
    connection->OnTime(now);
  }
  if ((set.Returned(set.listener) & POLLIN) != 0 && !AcceptAll(now)) {
    // Out of descriptors or memory: the listener would stay readable and spin.
    acceptPausedUntil_ = now + kAcceptPause;
  }
  // A closed pipe may show as POLLHUP without POLLIN; the read then returns 0 and stdin is no
  // longer watched.
  if ((set.Returned(set.input) & (POLLIN | POLLHUP | POLLERR)) != 0) {
    ReadStdin();
  }
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const auto& c) { return c->Finished(); }),
                     connections_.end());
}

bool SimServer::AcceptAll(Clock::time_point now) {
  // Also stops at the limit; peers beyond it wait in the backlog, and that is no reason to pause.
  while (connections_.size() < kMaxConnections) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Adopt(fd, FormatEndpoint(peer), now);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return true;
    } else if (errno != ECONNABORTED && errno != EINTR) {
      std::fprintf(stderr, "pe08-sim: %s\n", ErrnoText("accept").c_str());
      return false;
    }
  }
  return true;
}

void SimServer::Adopt(int fd, const std::string& peer, Clock::time_point now) {
  // Drip and fragments rely on each small send leaving as a segment of its own.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection::Limits limits;
  // In silent mode requestTimeout stays empty, so a slow peer is not dropped.
  if (options_.fault != FaultMode::kSilent) {
    limits.requestTimeout = kRequestTimeout;
  }
  auto start = Connection::Start::kServe;
  if (options_.fault == FaultMode::kCloseBeforeReply) {
    start = Connection::Start::kCloseAtOnce;
    if (options_.log) {
      LogRequest(peer, "-", "fault=close-before-reply inputs=-");
    }
  }
  // Responder is a private base, so the conversion is allowed here but not inside make_unique.
  Responder& responder = *this;
  connections_.push_back(std::make_unique<Connection>(fd, peer, start, responder, limits, now));
}

ReplyPlan SimServer::Answer(const std::string& peer, const std::string& head,
                            Clock::time_point now) {
  const RequestKind kind =
      FindHeaderEnd(head) == std::string::npos ? RequestKind::kMalformed : ClassifyRequest(head);
  // Read once, so the reply and its log line show the same inputs even if a step of the walk falls
  // between them.
  const std::uint8_t inputs = inputs_.Current(now);
  FaultReply reply = PlanReply(options_.fault, kind, inputs, milliseconds(options_.dripMs), rng_);
  if (options_.log) {
    std::string outcome = options_.fault == FaultMode::kNone
                              ? std::to_string(StatusCodeFor(kind))
                              : std::string("fault=") + FaultModeName(options_.fault);
    outcome += " inputs=" + (reply.sendsDigits ? FormatInputDigits(inputs) : std::string("-"));
    LogRequest(peer, RequestLineForLog(head), outcome);
  }
  return std::move(reply.plan);
}

void SimServer::ReadStdin() {
  char buffer[4096];
  // One read per readiness: stdin stays blocking (it may be the user's terminal),
  // and after POLLIN a single read does not block.
  const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
  if (count < 0) {
    if (errno == EINTR || errno == EAGAIN) {
      return;
    }
    std::fprintf(stderr, "pe08-sim: %s; inputs stay as they are\n",
                 ErrnoText("reading stdin").c_str());
    stdinOpen_ = false;
    return;
  }
  if (count == 0) {
    // A last line without '\n' still counts; afterwards the inputs keep their last value.
    if (const auto last = stdinLines_.Finish()) {
      ApplyScriptLine(*last);
    }
    stdinOpen_ = false;
    return;
  }
  for (const std::string& line :
       stdinLines_.Append(std::string_view(buffer, static_cast<std::size_t>(count)))) {
    ApplyScriptLine(line);
  }
}

void SimServer::ApplyScriptLine(const std::string& line) {
  if (IsBlankLine(line)) {
    return;
  }
  const auto inputs = ParseScriptLine(line);
  if (!inputs) {
    // Shows at most 80 bytes, with unprintable ones replaced, so a bad line cannot flood or garble
    // the terminal.
    std::fprintf(stderr, "pe08-sim: ignoring input line '%s': want eight 0/1 digits\n",
                 Printable(line.substr(0, 80)).c_str());
    return;
  }
  inputs_.Set(*inputs);
  if (options_.log) {
    LogInputsSet(*inputs);
  }
}

}  // namespace pinwatch::sim
