// The listening socket of pe08-sim and its refusing and black-holed stand-ins.
#include "sim/listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sim/errno_text.h"

namespace pinwatch::sim {
namespace {

constexpr int kBacklog = 64;
// Own connections made to fill the black hole's backlog; one is enough on Linux.
constexpr int kMaxFillers = 16;
// A filler that has not completed by then is a SYN the kernel dropped.
constexpr int kFillerWaitMs = 200;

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

}  // namespace

Listener::~Listener() {
  for (int fd : fillers_) {
    close(fd);
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool Listener::Open(const LoopbackAddress& address, int port, FaultMode fault, std::string* error) {
  address_ = address;
  fd_ = socket(address_.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = ErrnoText("socket");
    return false;
  }
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address_.family == AF_INET6) {
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  sockaddr_storage bound = address_.storage;
  SetPort(&bound, port);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&bound), address_.length) != 0) {
    *error = ErrnoText("cannot bind " + FormatEndpoint(bound));
    return false;
  }
  socklen_t length = sizeof bound;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    *error = ErrnoText("getsockname");
    return false;
  }
  port_ = PortOf(bound);
  endpoint_ = FormatEndpoint(bound);

  if (fault == FaultMode::kRefuse) {
    // Bound but never listening: the port stays ours and every SYN gets a reset.
    return true;
  }
  const bool blackhole = fault == FaultMode::kBlackhole;
  if (listen(fd_, blackhole ? 0 : kBacklog) != 0) {
    *error = ErrnoText("listen");
    return false;
  }
  if (blackhole) {
    return FillBacklog(error);
  }
  accepting_ = true;
  return true;
}

bool Listener::FillBacklog(std::string* error) {
  sockaddr_storage self = address_.storage;
  SetPort(&self, port_);
  for (int i = 0; i < kMaxFillers; ++i) {
    const int fd = socket(address_.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = ErrnoText("socket");
      return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&self), address_.length) == 0) {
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

}  // namespace pinwatch::sim
