// Loopback-only addresses of pe08-sim.
#include "sim/loopback_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace pinwatch::sim {

// Turns a numeric loopback address into a socket address, and socket addresses back into text.
// IPv4 is tried first, then IPv6, and an address that parses but is not loopback is refused at
// once. inet_pton resolves no names, so "localhost" gives nullopt.
std::optional<LoopbackAddress> ParseLoopbackAddress(const std::string& text) {
  LoopbackAddress result;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) {
      return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = v4;
    std::memcpy(&result.storage, &address, sizeof address);
    // The size of the family's own structure, not of the larger storage.
    result.length = sizeof address;
    result.family = AF_INET;
    return result;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // Only ::1 itself; a v4-mapped 127.x is refused too: one spelling per family.
    if (std::memcmp(&v6, &in6addr_loopback, sizeof v6) != 0) {
      return std::nullopt;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = v6;
    std::memcpy(&result.storage, &address, sizeof address);
    result.length = sizeof address;
    result.family = AF_INET6;
    return result;
  }
  return std::nullopt;
}

std::string FormatEndpoint(const sockaddr_storage& address) {
  // INET6_ADDRSTRLEN counts the terminator and is long enough for IPv4 too.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    // The brackets keep the address's own colons apart from the one before the port.
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  return "?";
}

}  // namespace pinwatch::sim
