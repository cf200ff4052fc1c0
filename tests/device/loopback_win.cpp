// Loopback listening sockets over Winsock (the library is started by the tests).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "loopback.h"

namespace pinwatch::test {

// Implements the loopback helpers with Winsock calls, converting between SOCKET and SocketHandle
// at each boundary. ListenOnLoopback binds to port zero so that the system picks a free one, then
// asks getsockname which it was; a failed step closes the socket and leaves the caller's port
// unwritten. UnusedLoopbackPort opens and closes such a listener to obtain a number. The option
// setters ignore failure.
SocketHandle ListenOnLoopback(int backlog, std::uint16_t* port) {
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener == INVALID_SOCKET) {
    return kInvalidSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    return kInvalidSocket;
  }
  *port = ntohs(address.sin_port);
  return static_cast<SocketHandle>(listener);
}

SocketHandle AcceptConnection(SocketHandle listener) {
  const SOCKET accepted = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return accepted == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(accepted);
}

void ResetOnClose(SocketHandle socket) {
  // Must be set before closesocket, as the option is consulted when the socket closes.
  const linger abort{1, 0};  // linger on, for no time: closesocket sends a reset
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
             reinterpret_cast<const char*>(&abort), sizeof abort);
}

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  const SocketHandle listener = ListenOnLoopback(1, &port);
  if (listener != kInvalidSocket) {
    closesocket(static_cast<SOCKET>(listener));
  }
  // Zero when no listener could be opened.
  return port;
}

void ShrinkBuffers(SocketHandle socket) {
  const int smallest = 1;  // the system raises it to its own minimum
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF,
             reinterpret_cast<const char*>(&smallest), sizeof smallest);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF,
             reinterpret_cast<const char*>(&smallest), sizeof smallest);
}

bool WaitUntilReadable(SocketHandle socket, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  // select overwrites the sets it is given, so each needs its own copy.
  fd_set failed = readable;
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. A timeout returns 0 and an error a negative value, so both
  // read as false.
  return select(0, &readable, nullptr, &failed, &timeout) > 0;
}

bool SocketIsOpen(SocketHandle socket) {
  int type = 0;
  int length = sizeof type;
  // The type itself is not used: the query changes nothing on the socket and fails for a handle
  // that is no longer one.
  return getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_TYPE,
                    reinterpret_cast<char*>(&type), &length) == 0;
}

}  // namespace pinwatch::test
