// The status exchange with a LanTick PE-0-8: one HTTP request for /stat.php over a
// connection that is already open, the reply collected until the module closes (or
// goes quiet for too long), and the eight input digits after "<in>" read as a byte,
// the first digit in bit 7.
//
// The request text and the reading of the reply are pure functions over buffers;
// RunStatusExchange is the thin socket loop around them. All buffers live on the
// caller's stack: nothing is allocated. RunStatusExchange is called by the polling
// thread; it neither opens nor closes the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

inline constexpr std::size_t kRequestBufferSize = 16384;
// At most kReplyBufferSize - 1 bytes of reply are kept; the last byte is a NUL.
inline constexpr std::size_t kReplyBufferSize = 10000;

// Writes the request for the status page, with `host` as the Host header, into
// `request` (cut to fit, always NUL-terminated). Returns the request's length.
std::size_t FormatStatusRequest(char (&request)[kRequestBufferSize], const char* host);

// The input byte after the first "<in>" in the NUL-terminated `reply`, or nothing
// when there is no tag. The scan stops at the first character that is not "0" or
// "1"; the bits read up to there stand.
std::optional<std::uint8_t> ReadInputState(const char* reply);

// How long the exchange waits for the module.
struct ExchangeBounds {
  int sendTimeoutMs = 3000;  // until the request can be handed over
  int replyIdleMs = 3000;    // the reply ends after this long without a byte
  int replyTotalMs = 5000;   // ... or this long after the request was sent
};

enum class ExchangeOutcome {
  kSendFailed,  // logged; no reply was read
  kNoState,     // logged; the reply held no tag
  kState,       // `state` holds the input byte
  kAborted,     // stopping was requested; nothing logged, nothing to deliver
};

struct ExchangeResult {
  ExchangeOutcome outcome;
  std::uint8_t state;  // meaningful for kState only
};

// Sends the request once over the connected `socket` and reads the reply. What
// arrived before the module closed, or before a bound ran out, is read as the reply.
ExchangeResult RunStatusExchange(SocketHandle socket, const char* host,
                                 const ExchangeBounds& bounds, const StopSignal& stop);

}  // namespace pinwatch
