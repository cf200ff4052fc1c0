// The fault modes of pe08-sim and their names on the command line. A mode says
// what every connection gets; fault_replies.h says what that means in bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pinwatch::sim {

enum class FaultMode {
  kNone,
  kRefuse,            // connections are refused (bound, never listening)
  kBlackhole,         // connections never complete (backlog full)
  kSilent,            // request read, never answered nor closed
  kDrip,              // the reply one byte at a time
  kNoTag,             // a valid 200 page without "<in>"
  kGarbage,           // random bytes
  kOversize,          // a page whose tag lies beyond what the plugin reads
  kReset,             // part of the reply, then a reset
  kResetInDigits,     // the reply up to half its input digits, then a reset
  kStallInDigits,     // the reply up to half its input digits, then silence
  kFragments,         // the reply in small pieces, the tag split across them
  kCloseBeforeReply,  // accepted and closed without a byte
};

const char* FaultModeName(FaultMode mode);
std::optional<FaultMode> FaultModeFromName(const std::string& name);
// Every name --fault takes, in the order of the help text.
std::vector<std::string> FaultModeNames();

}  // namespace pinwatch::sim
