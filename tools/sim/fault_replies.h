// The replies of pe08-sim's fault modes: PlanReply says what a connection sends
// under each mode, and the parts it is made of are here too: a page without the
// tag, an oversized page, random bytes, the pieces of a fragmented reply and the
// part sent before a reset or a stall. Pure functions (the random bytes aside,
// which come from the caller's generator); the connection plays the plan out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/fault_mode.h"
#include "sim/http_request.h"
#include "sim/reply_plan.h"

namespace pinwatch::sim {

// The pause between the pieces of a fragmented reply.
constexpr std::chrono::milliseconds kFragmentPause{10};

struct FaultReply {
  ReplyPlan plan;
  bool sendsDigits = false;  // whether the input digits reach the peer (for the log)
};

// What a connection sends under `fault` to a request of `kind` while the inputs
// are `inputs`: the healthy reply for the modes that break the connection rather
// than the reply (none, refuse, blackhole, close-before-reply), `dripInterval`
// between the bytes of drip, random bytes from `rng` for garbage.
FaultReply PlanReply(FaultMode fault, RequestKind kind, std::uint8_t inputs,
                     std::chrono::milliseconds dripInterval, std::mt19937& rng);

// The plugin reads at most this many bytes of a reply; the oversize page puts its
// tag beyond it.
constexpr std::size_t kPluginReplyLimit = 10000;

// A valid 200 status page that holds no "<in>" at all.
std::string StatusPageWithoutTag();

// A valid 200 status page of more than kPluginReplyLimit bytes whose first "<in>"
// lies beyond byte kPluginReplyLimit.
std::string OversizeStatusPage(std::uint8_t inputs);

// Several hundred random bytes that neither start like an HTTP response nor hold
// "<in>" anywhere.
std::string GarbageBytes(std::mt19937& rng);

// Where the pieces of a fragmented reply end: increasing offsets, the last equal
// to reply.size(), no piece longer than kFragmentSize; when the reply holds the
// tag, one cut falls inside the tag and one inside its digits.
constexpr std::size_t kFragmentSize = 16;
std::vector<std::size_t> FragmentEnds(const std::string& reply);

// How much of `reply` goes out before the connection is reset: everything before
// the tag (half the reply when it holds none), so the digits never arrive.
std::size_t ResetPrefixLength(const std::string& reply);

// How much of `reply` goes out before it breaks off inside the input digits: up to
// and including the first four digits after the tag (half the reply when it holds
// no tag), so the other four never arrive.
std::size_t DigitCutLength(const std::string& reply);

}  // namespace pinwatch::sim
