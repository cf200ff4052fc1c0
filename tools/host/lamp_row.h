// The row of input lamps: what the plugin's variables say about the eight inputs
// and the link, and how that reads on one terminal line, e.g.
// "inputs 1 2 3 4 5 6 7 8  ● ○ ● ○ ○ ● ○ ●  link up".
//
// Contract: pure functions over a LampState value. The variables are recognised by
// their suffix: "<base>State" holds the input byte in decimal (bit 7 = input 1),
// "<base>Conn" holds "1" or "0".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinwatch::host {

struct LampState {
  std::optional<std::uint8_t> inputs;  // empty: not known (never set, cleared, unreadable)
  std::optional<bool> linkUp;          // empty: not known
  bool operator==(const LampState& other) const {
    return inputs == other.inputs && linkUp == other.linkUp;
  }
};

enum class VariableKind { kInputs, kLink, kOther };

// kInputs for "<base>State", kLink for "<base>Conn" (a non-empty base), else kOther.
VariableKind ClassifyVariable(std::string_view name);

// Decimal 0..255 without sign or spaces; empty for anything else.
std::optional<std::uint8_t> ParseInputByte(std::string_view value);
// "1" is up, "0" is down; empty for anything else.
std::optional<bool> ParseLinkFlag(std::string_view value);

// Applies a variable change to `state`; true when the lamps changed. An unreadable
// value makes that part unknown.
bool ApplySetVariable(LampState& state, std::string_view name, std::string_view value);
bool ApplyClearVariable(LampState& state, std::string_view name);

struct LampGlyphs {
  const char* on;
  const char* off;
  const char* unknown;
};
inline constexpr LampGlyphs kUnicodeLamps = {"\xe2\x97\x8f", "\xe2\x97\x8b", "-"};  // ● ○
inline constexpr LampGlyphs kAsciiLamps = {"#", ".", "-"};

// The lamp row, input 1 first; the link shows as "up", "down" or "unknown".
std::string RenderLampRow(const LampState& state, const LampGlyphs& glyphs);

// Terminal columns that a UTF-8 text takes (one per code point: the lamp glyphs
// are all narrow).
std::size_t DisplayColumns(std::string_view utf8);

}  // namespace pinwatch::host
