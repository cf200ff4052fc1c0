// The only addresses pe08-sim will bind: 127.0.0.0/8 and ::1, given as numbers.
// Anything else is refused before a socket exists, so the simulator can never be
// reached from off this machine.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>

namespace pinwatch::sim {

struct LoopbackAddress {
  sockaddr_storage storage{};  // the address with port 0
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

// nullopt unless `text` is a numeric loopback address.
std::optional<LoopbackAddress> ParseLoopbackAddress(const std::string& text);

// "127.0.0.1:8080" or "[::1]:8080".
std::string FormatEndpoint(const sockaddr_storage& address);

}  // namespace pinwatch::sim
