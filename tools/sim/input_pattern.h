// The eight inputs pe08-sim reports: their digit form and the patterns that
// drive them (fixed, walking, scripted from stdin).
// Pure functions and a value class; not thread-safe, the simulator has one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinwatch::sim {

// The eight digits of the status page: the first is input 1, which the plugin
// reads as bit 7.
std::string FormatInputDigits(std::uint8_t inputs);

// Exactly eight "0"/"1" digits, nothing around them; nullopt otherwise.
std::optional<std::uint8_t> ParseInputDigits(std::string_view text);

// One line of an input script: eight digits with optional blanks (and a CR) around.
// nullopt for anything else; IsBlankLine tells an empty line from a bad one.
std::optional<std::uint8_t> ParseScriptLine(std::string_view line);
bool IsBlankLine(std::string_view line);

// The walking pattern: a running light from input 1 to input 8 (steps 0-7), then
// counting 0..255 (steps 8-263), then again from the start.
std::uint8_t WalkPattern(std::uint64_t step);
constexpr std::uint64_t kWalkCycleSteps = 8 + 256;

enum class InputMode { kFixed, kWalk, kStdin };

// The inputs at a given moment. kFixed and kStdin report the last value set;
// kWalk derives the value from the time since `start`.
class InputSource {
 public:
  using Clock = std::chrono::steady_clock;
  InputSource(InputMode mode, std::uint8_t initial, std::chrono::milliseconds step,
              Clock::time_point start);

  std::uint8_t Current(Clock::time_point now) const;
  void Set(std::uint8_t inputs) { value_ = inputs; }

 private:
  InputMode mode_;
  std::uint8_t value_;
  std::chrono::milliseconds step_;
  Clock::time_point start_;
};

}  // namespace pinwatch::sim
