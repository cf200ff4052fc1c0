// The text side of the floors' status exchange: the request the plugin sends to a
// module on 127.0.0.1, and the reading of the eight digits after "<in>". Pure
// functions over buffers, shared by both platforms' floors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pinwatch::bench {

inline constexpr char kStatusRequest[] =
    "GET /stat.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
inline constexpr std::size_t kStatusRequestLength = sizeof kStatusRequest - 1;
// As much of a reply as the plugin keeps.
inline constexpr std::size_t kReplyCapacity = 10000;

// The byte of the eight digits after the first "<in>" in the NUL-terminated
// `reply`, the first digit in bit 7. False without the tag or eight digits.
inline bool ReadInputs(const char* reply, std::uint8_t* state) {
  const char* tag = std::strstr(reply, "<in>");
  if (tag == nullptr) {
    return false;
  }
  unsigned value = 0;
  for (int i = 0; i < 8; ++i) {
    const char digit = tag[4 + i];
    if (digit != '0' && digit != '1') {
      return false;
    }
    value = (value << 1) | static_cast<unsigned>(digit - '0');
  }
  *state = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace pinwatch::bench
