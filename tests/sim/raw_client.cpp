// Raw loopback client of the simulator tests.
#include "raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pinwatch::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The tests must never reach past this machine, whatever a caller passes.
socklen_t LoopbackSocketAddress(const std::string& address, int port, sockaddr_storage* out) {
  *out = {};
  sockaddr_in v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1 &&
      (ntohl(v4.sin_addr.s_addr) >> 24) == 127) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(out, &v4, sizeof v4);
    return sizeof v4;
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1 &&
      std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof v6.sin6_addr) == 0) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(out, &v6, sizeof v6);
    return sizeof v6;
  }
  std::fprintf(stderr, "raw_client: refusing to connect to non-loopback '%s'\n", address.c_str());
  std::abort();
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// Closes the descriptor held so far, which would otherwise leak, then takes over the other one.
// The self-check keeps an object assigned to itself from closing its own socket.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = other.fd_;
    // Without this, both destructors would close the same number, which may belong to another file
    // by then.
    other.fd_ = -1;
  }
  return *this;
}

// "Connection: close" asks the server to end the connection after its reply; that end is what
// ReadUntilClosed waits for.
std::string StatusRequest() {
  return "GET /stat.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

Fd ConnectLoopback(int port, int* error, const std::string& address) {
  sockaddr_storage target{};
  const socklen_t length = LoopbackSocketAddress(address, port, &target);
  // SOCK_CLOEXEC keeps the socket out of programs the tests start; an inherited copy would hold
  // the connection open after this side closed it.
  Fd fd(socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = errno;
    return fd;
  }
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), length) != 0) {
    *error = errno;
    // The socket is closed as `fd` leaves scope. errno was saved before that, because close may
    // change it.
    return Fd();
  }
  *error = 0;
  return fd;
}

Fd StartConnect(int port, int* error) {
  sockaddr_storage target{};
  const socklen_t length = LoopbackSocketAddress("127.0.0.1", port, &target);
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  *error = 0;
  // A non-blocking connect normally returns -1 with EINPROGRESS, so the descriptor is returned in
  // this case too and the caller goes by *error.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), length) != 0) {
    *error = errno;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // write to a closed peer into an error instead of a SIGPIPE that would end the test program.
    const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

Received ReadUntilClosed(int fd, std::chrono::milliseconds bound) {
  Received result;
  const auto deadline = Clock::now() + bound;
  char buffer[65536];
  for (;;) {
    // Recomputed each round, so a peer that trickles bytes can't stretch the bound. The cast
    // rounds down: less than one millisecond left counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      return result;
    }
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) == 0) {
      result.timedOut = true;
      return result;
    }
    // MSG_DONTWAIT keeps a false wake-up of poll from blocking past the deadline; it yields
    // EAGAIN, and the loop goes round again.
    const ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      result.bytes.append(buffer, static_cast<std::size_t>(count));
      ++result.reads;
    } else if (count == 0) {
      result.eof = true;
      return result;
    } else if (errno != EAGAIN && errno != EINTR) {
      // Bytes received before the failure stay in the result, so a caller sees both.
      result.error = errno;
      return result;
    }
  }
}

// `bound` covers only the reading; the connect and the send before it block without a limit of
// their own.
Received Fetch(int port, const std::string& request, std::chrono::milliseconds bound,
               const std::string& address) {
  int error = 0;
  Fd fd = ConnectLoopback(port, &error, address);
  if (!fd.valid()) {
    Received failed;
    failed.error = error;
    return failed;
  }
  if (!SendAll(fd.get(), request)) {
    Received failed;
    failed.error = errno;
    return failed;
  }
  return ReadUntilClosed(fd.get(), bound);
}

// A timeout and a failed poll both give false. Hang-ups and errors count as readable because poll
// reports them unasked.
bool ReadableWithin(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

HttpReply ParseReply(const std::string& bytes) {
  HttpReply reply;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
    return reply;
  }
  reply.status = std::atoi(bytes.substr(9, 3).c_str());
  // Keeps the line end of the last header, which HeaderValue needs to find where that line stops.
  // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the headers end in "A: b\r\n" and the body is "hi".
  reply.headers = bytes.substr(0, end + 2);
  reply.body = bytes.substr(end + 4);
  return reply;
}

std::optional<std::string> HeaderValue(const HttpReply& reply, const std::string& name) {
  // Starts at the end of the status line, so that line is never taken for a header.
  std::size_t line = reply.headers.find("\r\n");
  while (line != std::string::npos && line + 2 < reply.headers.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = reply.headers.find("\r\n", start);
    const std::string header = reply.headers.substr(start, end - start);
    const std::size_t colon = header.find(':');
    // The colon must come right after the name, so "Content" doesn't match "Content-Type". The
    // first match wins, and a blank value gives an empty string, not nullopt.
    if (colon == name.size() && strncasecmp(header.c_str(), name.c_str(), name.size()) == 0) {
      const std::size_t value = header.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : header.substr(value);
    }
    line = end;
  }
  return std::nullopt;
}

std::optional<std::string> DigitsAfterTag(const std::string& bytes) {
  const std::size_t tag = bytes.find("<in>");
  if (tag == std::string::npos) {
    return std::nullopt;
  }
  // Skips the four characters of the tag. With fewer than eight left, the result is shorter, and
  // nothing checks that they are digits.
  return bytes.substr(tag + 4, 8);
}

}  // namespace pinwatch::sim::testing
