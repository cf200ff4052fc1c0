// Fuzzes the reading of the module's reply: any bytes, cut to the reply buffer as
// the exchange does, must read as no state or a byte, never beyond the buffer; and
// however the reply ended, bits that did not arrive never make a state.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/status_exchange.h"

namespace {

constexpr pinwatch::ReplyEnd kEnds[] = {pinwatch::ReplyEnd::kClosed, pinwatch::ReplyEnd::kFailed,
                                        pinwatch::ReplyEnd::kTimedOut,
                                        pinwatch::ReplyEnd::kBufferFull};

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static char reply[pinwatch::kReplyBufferSize];
  const std::size_t kept = size < sizeof reply - 1 ? size : sizeof reply - 1;
  std::memset(reply, 0, sizeof reply);
  std::memcpy(reply, data, kept);
  // Read over the text up to its first NUL, as a reply the module closed in order:
  // a state exists exactly when that text holds the tag.
  const pinwatch::ReplyReading closed =
      pinwatch::JudgeReply(reply, std::strlen(reply), pinwatch::ReplyEnd::kClosed);
  const bool hasState = closed.verdict == pinwatch::ReplyVerdict::kState;
  const char* tag = std::strstr(reply, "<in>");
  Require(hasState == (tag != nullptr));

  // The same bytes as a collected reply: a scan cut short means only digits ran up
  // to the end of the bytes, and then only an orderly close yields the state.
  const pinwatch::InputScan scan = pinwatch::ScanInputState(reply, kept);
  Require(scan.tagFound == (tag != nullptr));
  if (scan.cutShort) {
    const std::size_t digits = static_cast<std::size_t>(tag - reply) + 4;
    Require(kept - digits < 8);
    for (std::size_t at = digits; at < kept; ++at) {
      Require(reply[at] == '0' || reply[at] == '1');
    }
  } else if (scan.tagFound) {
    Require(scan.value == closed.state);
  }
  for (const pinwatch::ReplyEnd end : kEnds) {
    const pinwatch::ReplyReading reading = pinwatch::JudgeReply(reply, kept, end);
    const bool stands = scan.tagFound && (!scan.cutShort || end == pinwatch::ReplyEnd::kClosed);
    Require((reading.verdict == pinwatch::ReplyVerdict::kState) == stands);
    Require(reading.verdict != pinwatch::ReplyVerdict::kState || reading.state == scan.value);
  }

  // The same bytes as a host name must still give a terminated, bounded request.
  static char request[pinwatch::kRequestBufferSize];
  const std::size_t length = pinwatch::FormatStatusRequest(request, reply);
  Require(length < sizeof request && request[length] == '\0');
  return 0;
}
