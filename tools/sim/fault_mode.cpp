// The table of fault mode names.
#include "sim/fault_mode.h"

namespace pinwatch::sim {
namespace {

// Turns fault modes into names and back by scanning one table, so printing, parsing and listing
// cannot disagree. A mode without a row here prints as "?" and cannot be chosen by name.
struct FaultName {
  FaultMode mode;
  const char* name;
};

constexpr FaultName kFaultNames[] = {
    {FaultMode::kNone, "none"},
    {FaultMode::kRefuse, "refuse"},
    {FaultMode::kBlackhole, "blackhole"},
    {FaultMode::kSilent, "silent"},
    {FaultMode::kDrip, "drip"},
    {FaultMode::kNoTag, "notag"},
    {FaultMode::kGarbage, "garbage"},
    {FaultMode::kOversize, "oversize"},
    {FaultMode::kReset, "reset"},
    {FaultMode::kResetInDigits, "reset-in-digits"},
    {FaultMode::kStallInDigits, "stall-in-digits"},
    {FaultMode::kFragments, "fragments"},
    {FaultMode::kCloseBeforeReply, "close-before-reply"},
};

}  // namespace

const char* FaultModeName(FaultMode mode) {
  for (const FaultName& entry : kFaultNames) {
    if (entry.mode == mode) {
      return entry.name;
    }
  }
  return "?";
}

// The match is exact and case-sensitive: "drip" is found, while "Drip" or an empty string gives
// nullopt.
std::optional<FaultMode> FaultModeFromName(const std::string& name) {
  for (const FaultName& entry : kFaultNames) {
    if (name == entry.name) {
      return entry.mode;
    }
  }
  return std::nullopt;
}

// Names come out in table order, so moving a row changes the order callers show.
std::vector<std::string> FaultModeNames() {
  std::vector<std::string> names;
  for (const FaultName& entry : kFaultNames) {
    names.emplace_back(entry.name);
  }
  return names;
}

}  // namespace pinwatch::sim
