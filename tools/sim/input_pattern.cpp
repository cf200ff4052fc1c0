// Input digits and patterns of pe08-sim.
#include "sim/input_pattern.h"

namespace pinwatch::sim {
namespace {

// Converts a byte of eight inputs to and from digits, and works out the byte for a given moment.
// Both directions put the top bit first, so 160 becomes "10100000" and reads back as 160. Script
// lines are trimmed and then held to the same strict parser. In walk mode InputSource derives a
// step number from the elapsed time and WalkPattern maps it to a value, so skipped or repeated
// calls cause no drift.
constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string FormatInputDigits(std::uint8_t inputs) {
  std::string digits(8, '0');
  for (int i = 0; i < 8; ++i) {
    if ((inputs >> (7 - i)) & 1) {
      digits[static_cast<std::size_t>(i)] = '1';
    }
  }
  return digits;
}

std::optional<std::uint8_t> ParseInputDigits(std::string_view text) {
  if (text.size() != 8) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c != '0' && c != '1') {
      return std::nullopt;
    }
    value = (value << 1) | (c == '1' ? 1U : 0U);
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<std::uint8_t> ParseScriptLine(std::string_view line) {
  return ParseInputDigits(Trim(line));
}

bool IsBlankLine(std::string_view line) { return Trim(line).empty(); }

std::uint8_t WalkPattern(std::uint64_t step) {
  // Step 263 gives 255, the end of the count; step 264 wraps to phase 0 and gives 0x80 again.
  const std::uint64_t phase = step % kWalkCycleSteps;
  if (phase < 8) {
    return static_cast<std::uint8_t>(0x80U >> phase);
  }
  return static_cast<std::uint8_t>(phase - 8);
}

InputSource::InputSource(InputMode mode, std::uint8_t initial, std::chrono::milliseconds step,
                         Clock::time_point start)
    : mode_(mode), value_(initial), step_(step), start_(start) {}

std::uint8_t InputSource::Current(Clock::time_point now) const {
  // A step of zero or less would break the division below, so walk mode then reports the stored
  // value.
  if (mode_ != InputMode::kWalk || step_.count() <= 0) {
    return value_;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
  // A time before the start counts as step 0; cast to unsigned, a negative count would become a
  // huge step. With 200 ms steps, 1700 ms is step 8, value 0.
  const auto steps = elapsed.count() < 0 ? 0 : elapsed.count() / step_.count();
  return WalkPattern(static_cast<std::uint64_t>(steps));
}

}  // namespace pinwatch::sim
