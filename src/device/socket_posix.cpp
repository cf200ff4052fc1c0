// The socket seam over BSD sockets (the native build). There is no library to
// start; errors are errno values, resolver failures the (negated) EAI codes. A wait
// is one poll() on the socket and the stop event's eventfd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "device/socket.h"

namespace pinwatch {
namespace {

// Maps each operation of the socket seam onto a few POSIX calls, so callers deal in handles, int
// error codes and the seam's enums. ParseIpv4Address and LookUpHost both build an address through
// PutIpv4, and StartConnect later hands its stored bytes and length to connect(). StartConnect
// makes the socket non-blocking and nothing here undoes that, so a later send or receive may
// answer kSocketWouldBlock and belongs after a WaitSocket. No state is kept between calls; failure
// codes mostly travel in errno, which has to be read before another call overwrites it.
int Fd(SocketHandle socket) { return static_cast<int>(socket); }

void PutIpv4(const in_addr& ip, int port, SocketAddress* address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<std::uint16_t>(port));
  in.sin_addr = ip;
  static_assert(sizeof in <= sizeof address->bytes, "address storage too small");
  std::memcpy(address->bytes, &in, sizeof in);
  address->family = AF_INET;
  address->length = static_cast<int>(sizeof in);
}

}  // namespace

int SocketLibraryStart() { return 0; }
void SocketLibraryStop() {}

int SocketLastError() { return errno; }
int SocketTimeoutError() { return ETIMEDOUT; }
// EAI_AGAIN is negative in glibc and positive on some other systems; the result is positive on
// both, the same form in which LookUpHost returns resolver codes.
int ResolveTimeoutError() { return EAI_AGAIN < 0 ? -EAI_AGAIN : EAI_AGAIN; }

bool ParseIpv4Address(const char* host, int port, SocketAddress* address) {
  in_addr ip{};
  if (inet_pton(AF_INET, host, &ip) != 1) {
    return false;
  }
  PutIpv4(ip, port, address);
  return true;
}

SocketHandle OpenStreamSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : SocketHandle{fd};
}

int SetSocketNonBlocking(SocketHandle socket) {
  const int flags = fcntl(Fd(socket), F_GETFL, 0);
  if (flags < 0 || fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) < 0) {
    return errno;
  }
  return 0;
}

int SocketConnect(SocketHandle socket, const SocketAddress& address) {
  return ::connect(Fd(socket), reinterpret_cast<const sockaddr*>(address.bytes),
                   static_cast<socklen_t>(address.length)) == 0
             ? 0
             : errno;
}

// A connect that a signal interrupted goes on as well.
bool ConnectGoesOn(int code) { return code == EINPROGRESS || code == EINTR; }

WaitResult WaitSocket(SocketHandle socket, SocketWait which, Deadline deadline,
                      const StopSignal* stop) {
  std::optional<StopSignal::NativeWait> waiting;
  if (stop != nullptr) {
    waiting.emplace(*stop);
    if (stop->IsRequested()) {
      return WaitResult::kStopped;
    }
  }
  pollfd entries[2] = {
      {Fd(socket), static_cast<short>(which == SocketWait::kReadable ? POLLIN : POLLOUT), 0},
      // poll() skips a negative descriptor: no stop, or a signal the system gave no fd.
      {waiting ? static_cast<int>(waiting->event()) : -1, POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(entries, 2, TimeoutMsUntil(deadline));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (stop != nullptr && stop->IsRequested()) {
      return WaitResult::kStopped;
    }
    if (rc < 0 || (entries[0].revents & POLLNVAL) != 0) {
      return WaitResult::kFailed;
    }
    // An error or hang-up is ready too: the next call collects it.
    if (entries[0].revents != 0) {
      return WaitResult::kReady;
    }
    // Only the stop signal's event was ready while no stop is requested (a Reset
    // in between): that, too, ends by the deadline.
    if (rc == 0 || SteadyClock::now() >= deadline) {
      return WaitResult::kTimedOut;
    }
  }
}

int PendingSocketError(SocketHandle socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

std::ptrdiff_t SocketSend(SocketHandle socket, const char* data, std::size_t length) {
  // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default; this way it is an ordinary error.
  const ssize_t sent = ::send(Fd(socket), data, length, MSG_NOSIGNAL);
  if (sent < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kSocketWouldBlock : -1;
  }
  return sent;
}

std::ptrdiff_t SocketReceive(SocketHandle socket, char* buffer, std::size_t capacity) {
  const ssize_t received = ::recv(Fd(socket), buffer, capacity, 0);
  if (received < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kSocketWouldBlock : -1;
  }
  return received;
}

bool PeerResetConnection(SocketHandle socket) {
  // A reset socket refuses even a send of no bytes; one the peer closed in order
  // accepts it and sends nothing.
  return ::send(Fd(socket), "", 0, MSG_NOSIGNAL) < 0 && (errno == EPIPE || errno == ECONNRESET);
}

void SocketShutdown(SocketHandle socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

void SocketClose(SocketHandle socket) { ::close(Fd(socket)); }

}  // namespace pinwatch
