// Loopback listening sockets over BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.h"

namespace pinwatch::test {

// Implements the loopback helpers with direct system calls, reporting a failed socket or accept as
// kInvalidSocket. ListenOnLoopback binds to port zero, which lets the system choose, and reads the
// choice back with getsockname. It writes the port only on success and closes the descriptor if a
// step fails. UnusedLoopbackPort relies on this, opening a listener just to learn a port.
SocketHandle ListenOnLoopback(int backlog, std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return kInvalidSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return kInvalidSocket;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

SocketHandle AcceptConnection(SocketHandle listener) {
  // Close-on-exec is set in the same call, leaving no moment in which a child process could
  // inherit the connection.
  const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kInvalidSocket : SocketHandle{fd};
}

void ResetOnClose(SocketHandle socket) {
  const linger abort{1, 0};  // linger on, for no time: close sends a reset
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  const SocketHandle listener = ListenOnLoopback(1, &port);
  if (listener != kInvalidSocket) {
    close(static_cast<int>(listener));
  }
  // Still zero if the listener could not be made.
  return port;
}

void ShrinkBuffers(SocketHandle socket) {
  const int smallest = 1;  // the system raises it to its own minimum
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
}

bool WaitUntilReadable(SocketHandle socket, int ms) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  // poll reports errors and hang-ups without being asked, so a reset counts too; a timeout gives 0
  // and a failure -1, both false.
  return ::poll(&entry, 1, ms) > 0;
}

bool SocketIsOpen(SocketHandle socket) { return fcntl(static_cast<int>(socket), F_GETFD) != -1; }

}  // namespace pinwatch::test
