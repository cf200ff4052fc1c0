// The socket seam over Winsock 2.2. Errors are WSA codes, read through
// WSAGetLastError or taken from the call's own result. A wait watches the socket
// through WSAEventSelect and the stop event in one WaitForMultipleObjects.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>
#include <optional>

#include "device/native_event_win.h"
#include "device/socket.h"

namespace pinwatch {
namespace {

// Carries out the seam's operations with Winsock calls and turns their results into the seam's
// handles, codes and enums. SocketLibraryStart has to succeed before the other socket calls can
// work. StartConnect puts the socket into non-blocking mode, after which WaitSocket tells when a
// connect, send or receive can proceed. WaitSocket creates its network event afresh for each wait
// and detaches it again, so no wait state outlives the call.
SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

void PutIpv4(const in_addr& ip, int port, SocketAddress* address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<u_short>(port));
  in.sin_addr = ip;
  static_assert(sizeof in <= sizeof address->bytes, "address storage too small");
  std::memcpy(address->bytes, &in, sizeof in);
  address->family = AF_INET;
  address->length = static_cast<int>(sizeof in);
}

// Winsock takes lengths as int. A larger size is cut to INT_MAX, so one call may move fewer bytes
// than asked and callers must look at the returned count.
int ClampLength(std::size_t length) {
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// Whether the socket is ready now, asked without waiting: 1 ready, 0 not, -1 failed.
int ReadyNow(SOCKET socket, SocketWait which) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if (which == SocketWait::kReadable) {
    FD_SET(socket, &readable);
  } else {
    // A connect that fails is reported in the exception set, not as writable.
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
  }
  // A zero timeval makes select() return at once. Winsock ignores the first argument, hence the 0.
  timeval now{};
  const int rc = select(0, &readable, &writable, &failed, &now);
  return rc > 0 ? 1 : rc == 0 ? 0 : -1;
}

// The error a close of the connection was reported with, through a fresh
// WSAEventSelect: Winsock records a close that has already happened as FD_CLOSE
// at once, with WSAECONNRESET for an abortive one. 0 for an orderly close, or when
// nothing says otherwise.
int CloseEventError(SOCKET socket) {
  const WSAEVENT probe = WSACreateEvent();
  if (probe == WSA_INVALID_EVENT) {
    return 0;
  }
  int error = 0;
  WSANETWORKEVENTS seen{};
  if (WSAEventSelect(socket, probe, FD_CLOSE) == 0 &&
      WSAEnumNetworkEvents(socket, probe, &seen) == 0 && (seen.lNetworkEvents & FD_CLOSE) != 0) {
    error = seen.iErrorCode[FD_CLOSE_BIT];
  }
  WSAEventSelect(socket, nullptr, 0);  // the socket stays non-blocking
  WSACloseEvent(probe);
  return error;
}

}  // namespace

int SocketLibraryStart() {
  WSADATA data;
  // WSAStartup returns its error code directly, since WSAGetLastError cannot be relied on before
  // the library is up. Each successful start needs its own WSACleanup.
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void SocketLibraryStop() { WSACleanup(); }

int SocketLastError() { return WSAGetLastError(); }
int SocketTimeoutError() { return WSAETIMEDOUT; }
int ResolveTimeoutError() { return WSATRY_AGAIN; }

bool ParseIpv4Address(const char* host, int port, SocketAddress* address) {
  in_addr ip{};
  // Anything but 1 means the text is no dotted address; `address` is then untouched and the caller
  // can try the name resolver.
  if (InetPtonA(AF_INET, host, &ip) != 1) {
    return false;
  }
  PutIpv4(ip, port, address);
  return true;
}

SocketHandle OpenStreamSocket(int family) {
  const SOCKET opened = ::socket(family, SOCK_STREAM, 0);
  return opened == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(opened);
}

int SetSocketNonBlocking(SocketHandle socket) {
  u_long nonBlocking = 1;
  return ioctlsocket(Native(socket), FIONBIO, &nonBlocking) == 0 ? 0 : WSAGetLastError();
}

int SocketConnect(SocketHandle socket, const SocketAddress& address) {
  return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(address.bytes),
                   address.length) == 0
             ? 0
             : WSAGetLastError();
}

bool ConnectGoesOn(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }

WaitResult WaitSocket(SocketHandle socket, SocketWait which, Deadline deadline,
                      const StopSignal* stop) {
  std::optional<StopSignal::NativeWait> waiting;
  if (stop != nullptr) {
    waiting.emplace(*stop);
  }
  const auto stopped = [stop] { return stop != nullptr && stop->IsRequested(); };
  if (stopped()) {
    return WaitResult::kStopped;
  }
  // A socket that is ready already needs no network event: making, selecting and
  // closing one takes four calls into the system (under Wine each a round trip to
  // wineserver), more than the rest of the wait.
  const int readyAtOnce = ReadyNow(Native(socket), which);
  if (readyAtOnce != 0) {
    return readyAtOnce > 0 ? WaitResult::kReady : WaitResult::kFailed;
  }
  // select() says whether the socket is ready; the network event only says when to
  // ask again. That keeps the wait level-triggered, although WSAEventSelect records
  // each kind of event once until the call that re-enables it.
  const WSAEVENT network = WSACreateEvent();
  if (network == WSA_INVALID_EVENT) {
    return WaitResult::kFailed;
  }
  const long interest = which == SocketWait::kReadable ? (FD_READ | FD_ACCEPT | FD_CLOSE)
                                                       : (FD_WRITE | FD_CONNECT | FD_CLOSE);
  if (WSAEventSelect(Native(socket), network, interest) != 0) {
    WSACloseEvent(network);
    return WaitResult::kFailed;
  }
  HANDLE handles[2] = {network, nullptr};
  DWORD count = 1;
  if (waiting && waiting->event() != kNoNativeEvent) {
    handles[count++] = EventHandle(waiting->event());
  }
  WaitResult result = WaitResult::kTimedOut;
  for (;;) {
    if (stopped()) {
      result = WaitResult::kStopped;
      break;
    }
    const int ready = ReadyNow(Native(socket), which);
    if (ready != 0) {
      result = ready > 0 ? WaitResult::kReady : WaitResult::kFailed;
      break;
    }
    const int timeoutMs = TimeoutMsUntil(deadline);
    if (timeoutMs == 0) {
      result = WaitResult::kTimedOut;
      break;
    }
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(timeoutMs));
    if (woke == WAIT_FAILED) {
      result = WaitResult::kFailed;
      break;
    }
    if (woke == WAIT_OBJECT_0) {
      WSANETWORKEVENTS seen;
      WSAEnumNetworkEvents(Native(socket), network, &seen);  // resets the event
    }
  }
  // The socket stays non-blocking, as StartConnect left it. After a stop the poll
  // closes the socket next, which ends the selection as well: the round trip of
  // ending it here would be on Disconnect's way. The socket holds its own reference
  // to the event object, so the handle may go first.
  if (result != WaitResult::kStopped) {
    WSAEventSelect(Native(socket), nullptr, 0);
  }
  WSACloseEvent(network);
  return result;
}

int PendingSocketError(SocketHandle socket) {
  int error = 0;
  int length = sizeof error;
  // The socket's own pending error and a failure of getsockopt come back through the same int; 0
  // means that there is neither.
  if (getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
      0) {
    return WSAGetLastError();
  }
  return error;
}

std::ptrdiff_t SocketSend(SocketHandle socket, const char* data, std::size_t length) {
  const int sent = ::send(Native(socket), data, ClampLength(length), 0);
  if (sent == SOCKET_ERROR) {
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : -1;
  }
  return sent;
}

std::ptrdiff_t SocketReceive(SocketHandle socket, char* buffer, std::size_t capacity) {
  const int received = ::recv(Native(socket), buffer, ClampLength(capacity), 0);
  if (received == SOCKET_ERROR) {
    // Would-block gets its own value so that a caller can wait again; 0 still means that the peer
    // closed the connection.
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : -1;
  }
  return received;
}

bool PeerResetConnection(SocketHandle socket) {
  // Windows reports the reset as FD_CLOSE's error. Wine (8.0) gives 0 there, as in
  // recv and SO_ERROR, but a socket the peer reset refuses even a send of no bytes,
  // which one closed in order accepts without sending anything.
  if (CloseEventError(Native(socket)) != 0) {
    return true;
  }
  char none = 0;
  if (::send(Native(socket), &none, 0, 0) != SOCKET_ERROR) {
    return false;
  }
  const int code = WSAGetLastError();
  return code == WSAECONNRESET || code == WSAECONNABORTED;
}

void SocketShutdown(SocketHandle socket) { ::shutdown(Native(socket), SD_BOTH); }

void SocketClose(SocketHandle socket) { ::closesocket(Native(socket)); }

}  // namespace pinwatch
