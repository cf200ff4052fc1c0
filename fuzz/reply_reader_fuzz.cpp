// Fuzzes the reading of the module's reply: any bytes, cut to the reply buffer as
// the exchange does, must read as no state or a byte, never beyond the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/status_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static char reply[pinwatch::kReplyBufferSize];
  const std::size_t kept = size < sizeof reply - 1 ? size : sizeof reply - 1;
  std::memset(reply, 0, sizeof reply);
  std::memcpy(reply, data, kept);
  const std::optional<std::uint8_t> state = pinwatch::ReadInputState(reply);
  // A state exists exactly when the text (up to its first NUL) holds the tag.
  const bool hasTag = std::strstr(reply, "<in>") != nullptr;
  if (state.has_value() != hasTag) {
    std::abort();
  }

  // The same bytes as a host name must still give a terminated, bounded request.
  static char request[pinwatch::kRequestBufferSize];
  const std::size_t length = pinwatch::FormatStatusRequest(request, reply);
  if (length >= sizeof request || request[length] != '\0') {
    std::abort();
  }
  return 0;
}
