// The poll loop of pe08-sim and the replies of its modes.
#include "sim/sim_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sim/fault_replies.h"
#include "sim/http_request.h"
#include "sim/loopback_address.h"
#include "sim/status_pages.h"

namespace pinwatch::sim {
namespace {

using std::chrono::milliseconds;

// Runs a single-threaded poll loop over a listening socket, its accepted connections and, with
// --stdin, a script of inputs. Open must succeed before Run; depending on the fault it leaves the
// socket deaf, fills its backlog or enables accepting. In each round Run polls, passes events and
// the time to the connections, accepts new ones and reads stdin. A connection that has its request
// calls back into Answer, which combines the current inputs_ with the fault mode into a ReplyPlan.
// ReadStdin changes inputs_ through ApplyScriptLine, so later answers see the new value.
constexpr int kBacklog = 64;
// Enough for any test, few enough that a leaking client cannot exhaust our files.
constexpr std::size_t kMaxConnections = 256;
constexpr milliseconds kRequestTimeout{10000};
constexpr milliseconds kFragmentPause{10};
constexpr milliseconds kAcceptPause{100};
// Own connections made to fill the black hole's backlog; one is enough on Linux.
constexpr int kMaxFillers = 16;
// A filler that has not completed by then is a SYN the kernel dropped.
constexpr int kFillerWaitMs = 200;

std::string LogTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03ld", now.tv_nsec / 1000000L);
  return text;
}

// Reads errno, so it has to run before a close or another call that may overwrite the failure.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void SetPort(sockaddr_storage* address, int port) {
  const auto value = htons(static_cast<std::uint16_t>(port));
  if (address->ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(address)->sin_port = value;
  } else {
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = value;
  }
}

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

int MillisecondsUntil(Clock::time_point at, Clock::time_point now) {
  if (at <= now) {
    return 0;
  }
  // Rounded up so that poll does not return before the deadline: 1.2 ms becomes 2. Rounded down,
  // the last 0.2 ms would be a busy loop of zero timeouts. The cap only costs an extra round, as
  // Run works out the wait afresh.
  const auto wait = std::chrono::ceil<milliseconds>(at - now).count();
  return static_cast<int>(std::min<long long>(wait, 60000));
}

std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      c = '?';
    }
  }
  return text;
}

}  // namespace

SimServer::SimServer(SimOptions options)
    : options_(std::move(options)),
      inputs_(options_.inputMode, options_.inputs, milliseconds(options_.stepMs), Clock::now()),
      rng_(std::random_device{}()) {}

SimServer::~SimServer() {
  // Connections go first: each holds a pointer to this object as its Responder.
  connections_.clear();
  for (int fd : fillers_) {
    close(fd);
  }
  if (listener_ >= 0) {
    close(listener_);
  }
}

bool SimServer::Open(std::string* error) {
  const int family = options_.bind.family;
  listener_ = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    *error = ErrnoText("socket");
    return false;
  }
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  sockaddr_storage address = options_.bind.storage;
  SetPort(&address, options_.port);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), options_.bind.length) != 0) {
    *error = ErrnoText(("cannot bind " + FormatEndpoint(address)).c_str());
    return false;
  }
  socklen_t length = sizeof address;
  // Asks the kernel for the real port, because with port 0 it was chosen by bind.
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = ErrnoText("getsockname");
    return false;
  }
  port_ = PortOf(address);
  endpoint_ = FormatEndpoint(address);
  stdinOpen_ = options_.inputMode == InputMode::kStdin;

  if (options_.fault == FaultMode::kRefuse) {
    // Bound but never listening: the port stays ours and every SYN gets a reset.
    return true;
  }
  const bool blackhole = options_.fault == FaultMode::kBlackhole;
  // On Linux a backlog of 0 still queues one completed connection, which is why FillBacklog has to
  // occupy it.
  if (listen(listener_, blackhole ? 0 : kBacklog) != 0) {
    *error = ErrnoText("listen");
    return false;
  }
  if (blackhole) {
    return FillBacklog(error);
  }
  // Not set on the kRefuse and kBlackhole paths, so Run leaves their listener out of poll and no
  // filler is accepted.
  accepting_ = true;
  return true;
}

// Connects to its own listener until one attempt gets no answer. Typically the first connect
// succeeds, the second waits 200 ms in vain, and that silence is the success. The descriptors kept
// in fillers_ hold the queue full until the destructor. Sixteen completed connects count as
// failure.
bool SimServer::FillBacklog(std::string* error) {
  sockaddr_storage self = options_.bind.storage;
  // The port found by Open, as options_.port may still be 0.
  SetPort(&self, port_);
  for (int i = 0; i < kMaxFillers; ++i) {
    const int fd = socket(options_.bind.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = ErrnoText("socket");
      return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&self), options_.bind.length) == 0) {
      fillers_.push_back(fd);
      continue;
    }
    if (errno != EINPROGRESS) {
      *error = ErrnoText("connect to own listener");
      close(fd);
      return false;
    }
    pollfd wait{fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, kFillerWaitMs);
    if (ready == 0) {
      // The accept queue is full and this SYN was dropped: so will be the next.
      close(fd);
      return true;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    // Writable only says that the connect has ended; SO_ERROR tells whether it worked.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (ready < 0 || failure != 0) {
      errno = ready < 0 ? errno : failure;
      *error = ErrnoText("connect to own listener");
      close(fd);
      return false;
    }
    fillers_.push_back(fd);
  }
  *error = "the backlog did not fill: connections would still complete";
  return false;
}

// Returns 0 once stopFd turns readable and 1 if poll fails; connections still open at that point
// are left to the destructor.
int SimServer::Run(int stopFd) {
  std::optional<Clock::time_point> acceptPausedUntil;
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (acceptPausedUntil && now >= *acceptPausedUntil) {
      acceptPausedUntil.reset();
    }
    fds.clear();
    fds.push_back({stopFd, POLLIN, 0});
    for (const auto& connection : connections_) {
      fds.push_back({connection->fd(), connection->Events(), 0});
    }
    // The slots are positional: stopFd is 0, three connections take 1 to 3, and firstOther is 4.
    // The listener then has 4 and stdin 5, or stdin has 4 when the listener is left out.
    const std::size_t firstOther = fds.size();
    // Kept as a value because the same answer must decide the slots after poll. At the connection
    // limit the listener is left out; a waiting client would keep it readable and the loop would
    // spin.
    const bool pollListener =
        accepting_ && !acceptPausedUntil && connections_.size() < kMaxConnections;
    if (pollListener) {
      fds.push_back({listener_, POLLIN, 0});
    }
    if (stdinOpen_) {
      fds.push_back({STDIN_FILENO, POLLIN, 0});
    }

    int timeout = -1;
    auto wake = acceptPausedUntil;
    for (const auto& connection : connections_) {
      const auto deadline = connection->Deadline();
      if (deadline && (!wake || *deadline < *wake)) {
        wake = deadline;
      }
    }
    if (wake) {
      timeout = MillisecondsUntil(*wake, now);
    }

    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "pe08-sim: %s\n", ErrnoText("poll").c_str());
      return 1;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      return 0;
    }
    // Taken again, since poll may have slept for long and deadlines compared with the old time
    // would seem not yet due.
    now = Clock::now();
    // connections_ has not changed since fds was built, so slot i belongs to connection i - 1;
    // accepting and erasing therefore come later.
    for (std::size_t i = 1; i < firstOther; ++i) {
      if (fds[i].revents != 0) {
        connections_[i - 1]->OnEvents(fds[i].revents, now);
      }
    }
    // Timers run after events, so a whole request that arrives together with its timeout is still
    // answered.
    for (auto& connection : connections_) {
      connection->OnTime(now);
    }
    std::size_t next = firstOther;
    // The increment happens only when the listener was polled, which leaves next on the stdin slot
    // in both cases.
    if (pollListener && (fds[next++].revents & POLLIN) != 0) {
      if (!AcceptAll(now)) {
        // Out of descriptors or memory: the listener would stay readable and spin.
        acceptPausedUntil = now + kAcceptPause;
      }
    }
    // A pipe whose writer is gone may report POLLHUP without POLLIN; ReadStdin then meets end of
    // file and stops the polling.
    if (stdinOpen_ && (fds[next].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ReadStdin();
    }
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const auto& c) { return c->Finished(); }),
                       connections_.end());
  }
}

bool SimServer::AcceptAll(Clock::time_point now) {
  Responder& responder = *this;
  Connection::Limits limits;
  if (options_.fault != FaultMode::kSilent) {
    limits.requestTimeout = kRequestTimeout;
  }
  while (connections_.size() < kMaxConnections) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == ECONNABORTED || errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return true;
      }
      std::fprintf(stderr, "pe08-sim: %s\n", ErrnoText("accept").c_str());
      return false;
    }
    // Drip and fragments rely on each small send leaving as a segment of its own.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string peerText = FormatEndpoint(peer);
    auto start = Connection::Start::kServe;
    if (options_.fault == FaultMode::kCloseBeforeReply) {
      start = Connection::Start::kCloseAtOnce;
      // Logged here, as a connection started this way reads no request and never reaches Answer.
      LogRequest(peerText, "-", "fault=close-before-reply inputs=-");
    }
    connections_.push_back(
        std::make_unique<Connection>(fd, peerText, start, responder, limits, now));
  }
  return true;
}

ReplyPlan SimServer::Answer(const std::string& peer, const std::string& head,
                            Clock::time_point now) {
  // A head without its end is one that outgrew kMaxRequestHead in ReadRequest; it counts as
  // malformed without being classified.
  const RequestKind kind =
      FindHeaderEnd(head) == std::string::npos ? RequestKind::kMalformed : ClassifyRequest(head);
  // Read once, so the page and the log line agree even if the inputs step on in between.
  const std::uint8_t inputs = inputs_.Current(now);
  const std::string digits = FormatInputDigits(inputs);
  const bool status = kind == RequestKind::kStatus;

  ReplyPlan plan;
  // Serves the log alone. The modes that cut the reply set it to false, even where some of the
  // digits do go out.
  bool sendsDigits = status;
  switch (options_.fault) {
    case FaultMode::kSilent:
      plan.delivery = Delivery::kNever;
      sendsDigits = false;
      break;
    case FaultMode::kDrip:
      plan.bytes = ReplyFor(kind, inputs);
      plan.delivery = Delivery::kDrip;
      plan.interval = milliseconds(options_.dripMs);
      break;
    case FaultMode::kNoTag:
      plan.bytes = StatusPageWithoutTag();
      sendsDigits = false;
      break;
    case FaultMode::kGarbage:
      plan.bytes = GarbageBytes(rng_);
      sendsDigits = false;
      break;
    case FaultMode::kOversize:
      plan.bytes = OversizeStatusPage(inputs);
      sendsDigits = true;
      break;
    case FaultMode::kReset: {
      const std::string whole = ReplyFor(kind, inputs);
      plan.bytes = whole.substr(0, ResetPrefixLength(whole));
      plan.delivery = Delivery::kResetAfter;
      sendsDigits = false;
      break;
    }
    case FaultMode::kResetInDigits:
    case FaultMode::kStallInDigits: {
      const std::string whole = ReplyFor(kind, inputs);
      plan.bytes = whole.substr(0, DigitCutLength(whole));
      plan.delivery = options_.fault == FaultMode::kResetInDigits ? Delivery::kResetAfter
                                                                  : Delivery::kStallAfter;
      sendsDigits = false;
      break;
    }
    case FaultMode::kFragments:
      plan.bytes = ReplyFor(kind, inputs);
      plan.delivery = Delivery::kFragments;
      plan.pieceEnds = FragmentEnds(plan.bytes);
      plan.interval = kFragmentPause;
      break;
    // Of these only kNone gets here: Run does not accept under kRefuse and kBlackhole, and
    // kCloseBeforeReply starts its connections past the reading state.
    case FaultMode::kNone:
    case FaultMode::kRefuse:
    case FaultMode::kBlackhole:
    case FaultMode::kCloseBeforeReply:
      plan.bytes = ReplyFor(kind, inputs);
      break;
  }

  if (options_.log) {
    // A plain run logs the status code, a fault its name, as in 'fault=drip inputs=10100000'.
    std::string outcome = options_.fault == FaultMode::kNone
                              ? std::to_string(StatusCodeFor(kind))
                              : std::string("fault=") + FaultModeName(options_.fault);
    outcome += " inputs=" + (sendsDigits ? digits : std::string("-"));
    LogRequest(peer, RequestLineForLog(head), outcome);
  }
  return plan;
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
    // At end of file a last line without a newline still counts.
    if (!stdinPending_.empty()) {
      ApplyScriptLine(stdinPending_);
      stdinPending_.clear();
    }
    stdinOpen_ = false;
    return;
  }
  stdinPending_.append(buffer, static_cast<std::size_t>(count));
  std::size_t start = 0;
  // Lines may be split across reads: from '10000000' plus newline plus '0100', the first line is
  // applied, start becomes 9, and '0100' stays pending until its rest arrives.
  for (std::size_t end = stdinPending_.find('\n'); end != std::string::npos;
       end = stdinPending_.find('\n', start)) {
    ApplyScriptLine(stdinPending_.substr(start, end - start));
    start = end + 1;
  }
  stdinPending_.erase(0, start);
  // Bounds the memory: at most 1024 characters are carried over, so the buffer peaks at 5120 after
  // a full read.
  if (stdinPending_.size() > 1024) {  // no line is that long
    ApplyScriptLine(stdinPending_);
    stdinPending_.clear();
  }
}

void SimServer::ApplyScriptLine(const std::string& line) {
  if (IsBlankLine(line)) {
    return;
  }
  const auto inputs = ParseScriptLine(line);
  if (!inputs) {
    // Only the first 80 characters are echoed, and Printable keeps control bytes in them off the
    // terminal.
    std::fprintf(stderr, "pe08-sim: ignoring input line '%s': want eight 0/1 digits\n",
                 Printable(line.substr(0, 80)).c_str());
    return;
  }
  // Takes effect with the next Answer; replies already planned keep their digits.
  inputs_.Set(*inputs);
  if (options_.log) {
    std::fprintf(stderr, "%s inputs set to %s\n", LogTime().c_str(),
                 FormatInputDigits(*inputs).c_str());
  }
}

void SimServer::LogRequest(const std::string& peer, const std::string& requestLine,
                           const std::string& outcome) const {
  // AcceptAll calls without looking at the option, so the check has to be made here as well as in
  // Answer.
  if (!options_.log) {
    return;
  }
  std::fprintf(stderr, "%s %s \"%s\" %s\n", LogTime().c_str(), peer.c_str(), requestLine.c_str(),
               outcome.c_str());
}

}  // namespace pinwatch::sim
