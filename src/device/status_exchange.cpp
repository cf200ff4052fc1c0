// The status exchange: request text, reply collection and the reading of the
// input byte.
#include "device/status_exchange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "device/socket_wait.h"

namespace pinwatch {
namespace {

constexpr char kInputTag[] = "<in>";
constexpr std::size_t kInputTagLength = sizeof kInputTag - 1;
constexpr int kInputDigits = 8;

enum class Collected { kDone, kAborted };

// Fills `reply` with what the module sends until it closes, an error occurs, the
// buffer is full or a bound runs out. `reply` is NUL-terminated in every case.
Collected CollectReply(SocketHandle socket, char (&reply)[kReplyBufferSize],
                       const ExchangeBounds& bounds, const StopSignal& stop) {
  std::memset(reply, 0, sizeof reply);
  const auto sentAt = SteadyClock::now();
  const auto totalDeadline = sentAt + std::chrono::milliseconds(bounds.replyTotalMs);
  auto lastByteAt = sentAt;
  std::size_t received = 0;
  while (received < kReplyBufferSize - 1) {
    // Waiting for readability replaces a fixed pause between segments: the next
    // segment is taken as soon as it is there.
    const auto deadline =
        std::min(lastByteAt + std::chrono::milliseconds(bounds.replyIdleMs), totalDeadline);
    const SlicedWait wait = WaitSocketUntil(socket, SocketWait::kReadable, deadline, stop);
    if (wait == SlicedWait::kStopped) {
      return Collected::kAborted;
    }
    if (wait != SlicedWait::kReady) {
      break;
    }
    const std::ptrdiff_t count =
        SocketReceive(socket, reply + received, kReplyBufferSize - 1 - received);
    if (count == kSocketWouldBlock) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    received += static_cast<std::size_t>(count);
    lastByteAt = SteadyClock::now();
  }
  reply[kReplyBufferSize - 1] = '\0';
  return Collected::kDone;
}

}  // namespace

std::size_t FormatStatusRequest(char (&request)[kRequestBufferSize], const char* host) {
  std::snprintf(request, sizeof request,
                "GET /stat.php HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", host);
  request[kRequestBufferSize - 1] = '\0';
  return std::strlen(request);
}

std::optional<std::uint8_t> ReadInputState(const char* reply) {
  const char* tag = std::strstr(reply, kInputTag);
  if (tag == nullptr) {
    return std::nullopt;
  }
  const char* digits = tag + kInputTagLength;
  unsigned value = 0;
  // The terminating NUL is not a digit, so the scan never reads past the text.
  for (int i = 0; i < kInputDigits; ++i) {
    if (digits[i] == '1') {
      value |= 1u << (kInputDigits - 1 - i);
    } else if (digits[i] != '0') {
      break;
    }
  }
  return static_cast<std::uint8_t>(value);
}

ExchangeResult RunStatusExchange(SocketHandle socket, const char* host,
                                 const ExchangeBounds& bounds, const StopSignal& stop) {
  char request[kRequestBufferSize];
  const std::size_t length = FormatStatusRequest(request, host);

  const SlicedWait writable =
      WaitSocketUntil(socket, SocketWait::kWritable,
                      SteadyClock::now() + std::chrono::milliseconds(bounds.sendTimeoutMs), stop);
  if (writable == SlicedWait::kStopped) {
    return {ExchangeOutcome::kAborted, 0};
  }
  // One send call for the whole request; a partial send is a failure, not retried.
  const std::ptrdiff_t sent =
      writable == SlicedWait::kReady ? SocketSend(socket, request, length) : -1;
  if (sent < 0 || static_cast<std::size_t>(sent) != length) {
    PINWATCH_LOG("Could not send the request to the Server");
    return {ExchangeOutcome::kSendFailed, 0};
  }

  char reply[kReplyBufferSize];
  if (CollectReply(socket, reply, bounds, stop) == Collected::kAborted) {
    return {ExchangeOutcome::kAborted, 0};
  }
  const std::optional<std::uint8_t> state = ReadInputState(reply);
  if (!state) {
    PINWATCH_LOG("RX: <in> state not found\n");
    return {ExchangeOutcome::kNoState, 0};
  }
  return {ExchangeOutcome::kState, *state};
}

}  // namespace pinwatch
