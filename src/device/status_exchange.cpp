// The status exchange: request text, reply collection and the reading of the
// input byte.
#include "device/status_exchange.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/format.h"
#include "base/log.h"

namespace pinwatch {
namespace {

// Runs one request and reply over a connected socket and reduces the reply to a byte or a reason
// why there is none. RunStatusExchange formats the request, waits until it can be sent, lets
// CollectReply fill a stack buffer, and passes the bytes to JudgeReply together with how the
// collection ended. JudgeReply relies on ScanInputState for the digits and uses that ending to
// decide whether a cut-off run of digits may count. A stop request seen by a wait leaves early,
// before anything is judged.
constexpr std::string_view kInputTag = "<in>";
constexpr int kInputDigits = 8;

struct Collected {
  std::size_t received = 0;
  ReplyEnd end = ReplyEnd::kClosed;
  bool stopped = false;
  bool byTotalBound = false;  // kTimedOut: the total bound, not the idle one
};

// Fills `reply` with what the module sends until it closes, an error occurs, the
// buffer is full or a bound runs out. `reply` is NUL-terminated in every case.
Collected CollectReply(SocketHandle socket, char (&reply)[kReplyBufferSize],
                       const DeviceTiming& timing, const StopSignal& stop) {
  std::memset(reply, 0, sizeof reply);
  const auto sentAt = SteadyClock::now();
  const auto totalDeadline = sentAt + std::chrono::milliseconds(timing.replyTotalMs);
  auto lastByteAt = sentAt;
  Collected collected;
  for (;;) {
    if (collected.received == kReplyBufferSize - 1) {
      collected.end = ReplyEnd::kBufferFull;
      break;
    }
    // Waiting for readability replaces a fixed pause between segments: the next
    // segment is taken as soon as it is there.
    const auto deadline =
        std::min(lastByteAt + std::chrono::milliseconds(timing.replyIdleMs), totalDeadline);
    const WaitResult wait = WaitSocket(socket, SocketWait::kReadable, deadline, &stop);
    if (wait == WaitResult::kStopped) {
      collected.stopped = true;
      break;
    }
    if (wait != WaitResult::kReady) {
      collected.end = wait == WaitResult::kTimedOut ? ReplyEnd::kTimedOut : ReplyEnd::kFailed;
      collected.byTotalBound = deadline == totalDeadline;
      break;
    }
    const std::ptrdiff_t count = SocketReceive(socket, reply + collected.received,
                                               kReplyBufferSize - 1 - collected.received);
    if (count == kSocketWouldBlock) {
      continue;
    }
    if (count <= 0) {
      collected.end = count == 0 ? ReplyEnd::kClosed : ReplyEnd::kFailed;
      break;
    }
    collected.received += static_cast<std::size_t>(count);
    lastByteAt = SteadyClock::now();
  }
  reply[kReplyBufferSize - 1] = '\0';
  return collected;
}

// A line naming the bound a reply ran into, in the unit that shows it whole: `format`
// holds one %d and "%s" for the unit.
void LogBound(const char* format, int ms) {
  if (ms % 1000 == 0) {
    PINWATCH_LOG(format, ms / 1000, "s");
  } else {
    PINWATCH_LOG(format, ms, "ms");
  }
}

}  // namespace

std::size_t FormatStatusRequest(char (&request)[kRequestBufferSize], const char* host) {
  FormatText(request, sizeof request,
             "GET /stat.php HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", host);
  request[kRequestBufferSize - 1] = '\0';
  return std::strlen(request);
}

InputScan ScanInputState(const char* reply, std::size_t length) {
  InputScan scan;
  // The tag is searched up to the first NUL, while the digits below are bounded by `length`. A NUL
  // right after the tag therefore counts as a character that ends the digits, not as a reply cut
  // short.
  const std::string_view text(reply, strnlen(reply, length));
  const std::size_t tag = text.find(kInputTag);
  if (tag == std::string_view::npos) {
    return scan;
  }
  scan.tagFound = true;
  const std::size_t digits = tag + kInputTag.size();
  unsigned value = 0;
  for (int i = 0; i < kInputDigits; ++i) {
    const std::size_t at = digits + static_cast<std::size_t>(i);
    if (at >= length) {
      scan.cutShort = true;
      break;
    }
    if (reply[at] == '1') {
      // The first digit lands in bit 7: "10100000" gives 128 + 32 = 160. "11" followed by "<"
      // gives 192, with the six unread bits 0 and cutShort false.
      value |= 1u << (kInputDigits - 1 - i);
    } else if (reply[at] != '0') {
      break;  // a NUL among the bytes ends the digits like any other character
    }
  }
  scan.value = static_cast<std::uint8_t>(value);
  return scan;
}

ReplyReading JudgeReply(const char* reply, std::size_t received, ReplyEnd end) {
  if (received == 0) {
    return {end == ReplyEnd::kTimedOut ? ReplyVerdict::kNoReplyInTime
                                       : ReplyVerdict::kClosedWithoutReply,
            0};
  }
  const InputScan scan = ScanInputState(reply, received);
  if (!scan.tagFound) {
    // A slow module is not a wrong page: what a bound cut off may have held the tag.
    return {end == ReplyEnd::kTimedOut ? ReplyVerdict::kNoTagInTime : ReplyVerdict::kNoTag, 0};
  }
  if (scan.cutShort && end != ReplyEnd::kClosed) {
    return {ReplyVerdict::kCutInsideDigits, 0};
  }
  return {ReplyVerdict::kState, scan.value};
}

ExchangeResult RunStatusExchange(SocketHandle socket, const char* host, const DeviceTiming& timing,
                                 const StopSignal& stop) {
  char request[kRequestBufferSize];
  const std::size_t length = FormatStatusRequest(request, host);

  // One send of the whole request; a partial send is a failure, not retried. A socket
  // just connected takes the few bytes at once, so the wait for room comes only
  // after a send that would have blocked: asking first would be one more system call
  // (under Wine two round trips to wineserver) in every poll. A stop already requested
  // sends nothing, as that wait would have seen it first.
  if (stop.IsRequested()) {
    return {ExchangeOutcome::kAborted, 0};
  }
  std::ptrdiff_t sent = SocketSend(socket, request, length);
  if (sent == kSocketWouldBlock) {
    const WaitResult writable =
        WaitSocket(socket, SocketWait::kWritable, DeadlineAfter(timing.sendTimeoutMs), &stop);
    if (writable == WaitResult::kStopped) {
      return {ExchangeOutcome::kAborted, 0};
    }
    sent = writable == WaitResult::kReady ? SocketSend(socket, request, length) : -1;
  }
  if (sent < 0 || static_cast<std::size_t>(sent) != length) {
    PINWATCH_LOG("Could not send the request to the Server");
    return {ExchangeOutcome::kSendFailed, 0};
  }

  char reply[kReplyBufferSize];
  const Collected collected = CollectReply(socket, reply, timing, stop);
  if (collected.stopped) {
    return {ExchangeOutcome::kAborted, 0};
  }
  ReplyEnd end = collected.end;
  // Only the module's orderly close vouches for digits that run to the end of the
  // bytes, and some socket layers report a reset after data as the end of the
  // stream too: for such digits, and only then, ask which it was.
  if (end == ReplyEnd::kClosed && ScanInputState(reply, collected.received).cutShort &&
      PeerResetConnection(socket)) {
    end = ReplyEnd::kFailed;
  }
  const ReplyReading reading = JudgeReply(reply, collected.received, end);
  switch (reading.verdict) {
    case ReplyVerdict::kState:
      return {ExchangeOutcome::kState, reading.state};
    case ReplyVerdict::kNoTag:
      PINWATCH_LOG("RX: <in> state not found\n");
      break;
    case ReplyVerdict::kCutInsideDigits:
      PINWATCH_LOG("RX: reply ended inside the <in> digits, no state");
      break;
    case ReplyVerdict::kNoTagInTime:
      if (collected.byTotalBound) {
        LogBound("RX: reply still incomplete after %d %s, no <in> state in it",
                 timing.replyTotalMs);
      } else {
        LogBound("RX: reply stalled for %d %s, no <in> state in it", timing.replyIdleMs);
      }
      break;
    case ReplyVerdict::kNoReplyInTime:
      LogBound("RX: no reply within %d %s", std::min(timing.replyIdleMs, timing.replyTotalMs));
      break;
    case ReplyVerdict::kClosedWithoutReply:
      PINWATCH_LOG("RX: connection closed without a reply");
      break;
  }
  return {ExchangeOutcome::kNoState, 0};
}

}  // namespace pinwatch
