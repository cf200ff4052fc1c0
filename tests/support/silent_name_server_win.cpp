// The silent name server over Winsock.
#include <winsock2.h>

#include <windows.h>

#include <cstring>

#include "support/silent_name_server.h"

namespace pinwatch::test {
namespace {

SOCKET Handle(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

}  // namespace

SilentNameServer::SilentNameServer() {
  WSADATA data{};
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // Without a started Winsock no socket is requested. INVALID_SOCKET is stored as -1, the value
  // the destructor tests.
  const SOCKET socket = started_ ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET;
  socket_ = socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bound_ = socket != INVALID_SOCKET &&
           bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  u_long nonBlocking = 1;
  if (bound_) {
    // The receive calls here pass no don't-wait flag, so the socket itself must be non-blocking.
    // Otherwise the peek in WaitForQuery could outlast its timeout, and Answer would hang on the
    // Receive that finds the queue empty.
    ioctlsocket(socket, FIONBIO, &nonBlocking);
  }
}

SilentNameServer::~SilentNameServer() {
  if (socket_ != -1) {
    closesocket(Handle(socket_));
  }
  // Cleanup pairs with a successful WSAStartup only, and comes after closesocket, which still
  // needs the library.
  if (started_) {
    WSACleanup();
  }
}

bool SilentNameServer::WaitForQuery(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char byte;
  // Winsock reports a datagram longer than the buffer as an error, so with one byte of room a
  // waiting 33-byte query fails with WSAEMSGSIZE. That counts as arrival, while an empty queue
  // keeps the loop going. The peek leaves the query for Receive.
  while (recv(Handle(socket_), &byte, 1, MSG_PEEK) == SOCKET_ERROR &&
         WSAGetLastError() != WSAEMSGSIZE) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(5);
  }
  return true;
}

std::size_t SilentNameServer::Receive(unsigned char* query, std::size_t size) {
  sockaddr_in from{};
  int length = sizeof from;
  const int got = recvfrom(Handle(socket_), reinterpret_cast<char*>(query), static_cast<int>(size),
                           0, reinterpret_cast<sockaddr*>(&from), &length);
  if (got <= 0) {
    return 0;
  }
  std::memcpy(from_, &from, sizeof from);
  fromLength_ = length;
  return static_cast<std::size_t>(got);
}

void SilentNameServer::SendBack(const unsigned char* reply, std::size_t size) {
  sockaddr_in to{};
  std::memcpy(&to, from_, sizeof to);
  sendto(Handle(socket_), reinterpret_cast<const char*>(reply), static_cast<int>(size), 0,
         reinterpret_cast<const sockaddr*>(&to), fromLength_);
}

}  // namespace pinwatch::test
