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

#include "device/device_timing.h"
#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

inline constexpr std::size_t kRequestBufferSize = 16384;
// At most kReplyBufferSize - 1 bytes of reply are kept; the last byte is a NUL.
inline constexpr std::size_t kReplyBufferSize = 10000;

// Writes the request for the status page, with `host` as the Host header, into
// `request` (cut to fit, always NUL-terminated). Returns the request's length.
std::size_t FormatStatusRequest(char (&request)[kRequestBufferSize], const char* host);

// The input digits after the first "<in>" in the first `length` bytes of `reply`
// (searched up to the first NUL). The scan stops at the first character that is not
// "0" or "1" or at the end of the bytes; the bits read up to there stand.
struct InputScan {
  bool tagFound = false;
  std::uint8_t value = 0;
  // The scan ran into the end of the bytes before the eighth digit: what follows
  // them is unknown, not a character that ended the digits.
  bool cutShort = false;
};
InputScan ScanInputState(const char* reply, std::size_t length);

// How the collection of a reply ended.
enum class ReplyEnd {
  kClosed,      // the module closed the connection: the orderly end
  kFailed,      // a reset or another receive error
  kTimedOut,    // the idle or the total bound of the reply
  kBufferFull,  // kReplyBufferSize - 1 bytes arrived
};

// What a collected reply amounts to.
enum class ReplyVerdict {
  kState,               // an input byte
  kNoTag,               // the reply ended, and no "<in>" among its bytes
  kNoTagInTime,         // bytes arrived, but a bound ended them before any "<in>"
  kCutInsideDigits,     // the reply broke off inside the eight digits
  kNoReplyInTime,       // not one byte before a bound ended the wait
  kClosedWithoutReply,  // not one byte before the module closed or reset
};
struct ReplyReading {
  ReplyVerdict verdict;
  std::uint8_t state;  // meaningful for kState only
};

// Judges the first `received` bytes of `reply` (NUL-terminated) collected until
// `end`. Only the module's orderly close vouches for digits that run to the end of
// the bytes: after a reset, a bound or a full buffer the missing bits are unknown.
ReplyReading JudgeReply(const char* reply, std::size_t received, ReplyEnd end);

enum class ExchangeOutcome {
  kSendFailed,  // logged; no reply was read
  kNoState,     // logged; the reply held no input byte
  kState,       // `state` holds the input byte
  kAborted,     // stopping was requested; nothing logged, nothing to deliver
};

struct ExchangeResult {
  ExchangeOutcome outcome;
  std::uint8_t state;  // meaningful for kState only
};

// Sends the request once over the connected `socket` and reads the reply, waiting
// as `timing` allows (sendTimeoutMs, replyIdleMs, replyTotalMs).
ExchangeResult RunStatusExchange(SocketHandle socket, const char* host, const DeviceTiming& timing,
                                 const StopSignal& stop);

}  // namespace pinwatch
