// The silent name server over POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/silent_name_server.h"

namespace pinwatch::test {

SilentNameServer::SilentNameServer() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bound_ = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

SilentNameServer::~SilentNameServer() {
  if (socket_ >= 0) {
    close(static_cast<int>(socket_));
  }
}

bool SilentNameServer::WaitForQuery(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char byte;
  // MSG_PEEK leaves the datagram queued for Receive, and one byte is enough because only the copy
  // is cut short. The queue is looked at before the clock, so even a zero timeout gets one look.
  while (recv(static_cast<int>(socket_), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t SilentNameServer::Receive(unsigned char* query, std::size_t size) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t got = recvfrom(static_cast<int>(socket_), query, size, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
  if (got <= 0) {
    return 0;
  }
  // SendBack takes its destination from here, so the reply to one query must go out before the
  // next Receive overwrites the address.
  std::memcpy(from_, &from, sizeof from);
  fromLength_ = static_cast<int>(length);
  return static_cast<std::size_t>(got);
}

void SilentNameServer::SendBack(const unsigned char* reply, std::size_t size) {
  sockaddr_in to{};
  std::memcpy(&to, from_, sizeof to);
  sendto(static_cast<int>(socket_), reply, size, 0, reinterpret_cast<const sockaddr*>(&to),
         static_cast<socklen_t>(fromLength_));
}

}  // namespace pinwatch::test
