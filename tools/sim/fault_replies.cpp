// The replies of pe08-sim's fault modes.
#include "sim/fault_replies.h"

#include <algorithm>

#include "sim/input_pattern.h"
#include "sim/status_pages.h"

namespace pinwatch::sim {

// Builds what a connection sends under each fault mode: the bytes, and how they are to be
// delivered. PlanReply picks by mode, either taking the healthy reply from ReplyFor and cutting or
// slicing it, or replacing it with a page or noise made here. The cutting functions find their
// place by searching for kInputsTag and need a fallback for replies without it. Nothing is sent
// from here; the result is a plan.
std::string StatusPageWithoutTag() {
  return HttpResponse("200 OK", "text/xml",
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<response>\n"
                      "<out>00000000</out>\n<type>PE-0-8</type>\n<fw>1.07</fw>\n</response>\n");
}

// Padding grows line by line until the body holds at least 10000 + 512 = 10512 bytes; the tag must
// be appended only after that loop.
std::string OversizeStatusPage(std::uint8_t inputs) {
  std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<response>\n<log>\n";
  // The padding alone is longer than the plugin's limit, so the tag after it lies
  // beyond that limit whatever the headers add.
  for (int line = 0; body.size() < kPluginReplyLimit + 512; ++line) {
    body.append("event ").append(std::to_string(line)).append(": input scan complete\n");
  }
  body.append("</log>\n").append(kInputsTag).append(FormatInputDigits(inputs));
  body.append("</in>\n<out>00000000</out>\n</response>\n");
  return HttpResponse("200 OK", "text/xml", body);
}

std::string GarbageBytes(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(256, 1279);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(static_cast<std::size_t>(length(rng)), '\0');
  for (char& c : bytes) {
    c = static_cast<char>(byte(rng));
  }
  // Chance alone could produce a tag or a status line; garbage must hold neither.
  for (std::size_t at = bytes.find(kInputsTag); at != std::string::npos;
       at = bytes.find(kInputsTag)) {
    // Breaking the tag's first byte removes one match per pass, and '#' cannot help form a new
    // tag, so the search comes to an end.
    bytes[at] = '#';
  }
  if (bytes.compare(0, 5, "HTTP/") == 0) {
    bytes[0] = '#';
  }
  return bytes;
}

// Merges regular cuts every kFragmentSize bytes with two cuts around the tag. For a 40-byte reply
// with the four-byte tag at offset 20, the ends are 16, 22, 28, 32 and 40.
std::vector<std::size_t> FragmentEnds(const std::string& reply) {
  std::vector<std::size_t> ends;
  for (std::size_t end = kFragmentSize; end < reply.size(); end += kFragmentSize) {
    ends.push_back(end);
  }
  const std::size_t tag = reply.find(kInputsTag);
  if (tag != std::string::npos) {
    ends.push_back(tag + 2);                      // "<i" | "n>"
    ends.push_back(tag + kInputsTag.size() + 4);  // the digits in two halves
  }
  ends.push_back(reply.size());
  // unique drops only neighbouring duplicates, so the sort must come first. A tag at offset 14,
  // for example, yields 16 twice.
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  // A zero end arises only from an empty reply, which therefore has no pieces at all.
  while (!ends.empty() && ends.front() == 0) {
    ends.erase(ends.begin());
  }
  // When fewer than four bytes follow the tag, the cut inside the digits would lie past the end of
  // the reply.
  ends.erase(
      std::remove_if(ends.begin(), ends.end(), [&](std::size_t end) { return end > reply.size(); }),
      ends.end());
  return ends;
}

// With the four-byte tag at offset 100 the cut is at 108; min keeps it within a reply that ends
// sooner.
std::size_t DigitCutLength(const std::string& reply) {
  const std::size_t tag = reply.find(kInputsTag);
  return tag != std::string::npos ? std::min(tag + kInputsTag.size() + 4, reply.size())
                                  : reply.size() / 2;
}

std::size_t ResetPrefixLength(const std::string& reply) {
  const std::size_t tag = reply.find(kInputsTag);
  return tag != std::string::npos ? tag : reply.size() / 2;
}

// The no-tag, garbage and oversize modes ignore `kind`, so even a request for an unknown path gets
// their bytes.
FaultReply PlanReply(FaultMode fault, RequestKind kind, std::uint8_t inputs,
                     std::chrono::milliseconds dripInterval, std::mt19937& rng) {
  FaultReply reply;
  ReplyPlan& plan = reply.plan;
  // Only a status reply carries digits; the cases below override this where the mode changes that.
  reply.sendsDigits = kind == RequestKind::kStatus;
  switch (fault) {
    case FaultMode::kSilent:
      plan.delivery = Delivery::kNever;
      reply.sendsDigits = false;
      break;
    case FaultMode::kDrip:
      plan.bytes = ReplyFor(kind, inputs);
      plan.delivery = Delivery::kDrip;
      plan.interval = dripInterval;
      break;
    case FaultMode::kNoTag:
      plan.bytes = StatusPageWithoutTag();
      reply.sendsDigits = false;
      break;
    case FaultMode::kGarbage:
      plan.bytes = GarbageBytes(rng);
      reply.sendsDigits = false;
      break;
    case FaultMode::kOversize:
      plan.bytes = OversizeStatusPage(inputs);
      reply.sendsDigits = true;
      break;
    case FaultMode::kReset: {
      const std::string whole = ReplyFor(kind, inputs);
      // A reply to any other kind of request normally has no tag, so half of it goes out before
      // the reset.
      plan.bytes = whole.substr(0, ResetPrefixLength(whole));
      plan.delivery = Delivery::kResetAfter;
      reply.sendsDigits = false;
      break;
    }
    case FaultMode::kResetInDigits:
    case FaultMode::kStallInDigits: {
      const std::string whole = ReplyFor(kind, inputs);
      plan.bytes = whole.substr(0, DigitCutLength(whole));
      plan.delivery =
          fault == FaultMode::kResetInDigits ? Delivery::kResetAfter : Delivery::kStallAfter;
      // Four of the eight digits do go out, but a partial set is not counted as sent.
      reply.sendsDigits = false;
      break;
    }
    case FaultMode::kFragments:
      plan.bytes = ReplyFor(kind, inputs);
      plan.delivery = Delivery::kFragments;
      // The ends are offsets into plan.bytes, so the bytes must be set first and left unchanged
      // afterwards.
      plan.pieceEnds = FragmentEnds(plan.bytes);
      plan.interval = kFragmentPause;
      break;
    case FaultMode::kNone:
    case FaultMode::kRefuse:
    case FaultMode::kBlackhole:
    case FaultMode::kCloseBeforeReply:
      plan.bytes = ReplyFor(kind, inputs);
      break;
  }
  return reply;
}

}  // namespace pinwatch::sim
