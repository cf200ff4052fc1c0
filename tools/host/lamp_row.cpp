// Decoding of the plugin's variables into lamps, and the lamp row's text.
#include "host/lamp_row.h"

namespace pinwatch::host {

namespace {

// Turns named variable changes into a LampState, and that state into one line of text.
// ClassifyVariable picks the field from the name's suffix, the matching parser reads the value,
// and its result replaces the field even when it is empty, so a bad value never leaves an old
// reading behind. Nothing is kept between calls: the state belongs to the caller.
constexpr std::string_view kInputsSuffix = "State";
constexpr std::string_view kLinkSuffix = "Conn";

bool HasBaseAndSuffix(std::string_view name, std::string_view suffix) {
  // Strictly longer, so a bare "State" has no base and fails; the test also keeps the subtraction
  // from wrapping below zero.
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

VariableKind ClassifyVariable(std::string_view name) {
  if (HasBaseAndSuffix(name, kInputsSuffix)) {
    return VariableKind::kInputs;
  }
  if (HasBaseAndSuffix(name, kLinkSuffix)) {
    return VariableKind::kLink;
  }
  return VariableKind::kOther;
}

std::optional<std::uint8_t> ParseInputByte(std::string_view value) {
  // At most three digits keeps the number at 999 or less, so it cannot overflow. "007" reads as 7,
  // while "0255" is refused for its length.
  if (value.empty() || value.size() > 3) {
    return std::nullopt;
  }
  unsigned number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(number);
}

std::optional<bool> ParseLinkFlag(std::string_view value) {
  if (value == "1") {
    return true;
  }
  if (value == "0") {
    return false;
  }
  return std::nullopt;
}

bool ApplySetVariable(LampState& state, std::string_view name, std::string_view value) {
  const LampState before = state;
  switch (ClassifyVariable(name)) {
    case VariableKind::kInputs:
      state.inputs = ParseInputByte(value);
      break;
    case VariableKind::kLink:
      state.linkUp = ParseLinkFlag(value);
      break;
    case VariableKind::kOther:
      break;
  }
  // Compares decoded values, not texts: "7" followed by "007" is no change, nor is a second
  // unreadable value in a row.
  return !(state == before);
}

bool ApplyClearVariable(LampState& state, std::string_view name) {
  const LampState before = state;
  switch (ClassifyVariable(name)) {
    case VariableKind::kInputs:
      state.inputs.reset();
      break;
    case VariableKind::kLink:
      state.linkUp.reset();
      break;
    case VariableKind::kOther:
      break;
  }
  return !(state == before);
}

std::string RenderLampRow(const LampState& state, const LampGlyphs& glyphs) {
  std::string row = "inputs 1 2 3 4 5 6 7 8 ";
  for (int input = 0; input < 8; ++input) {
    row += ' ';
    if (!state.inputs) {
      row += glyphs.unknown;
    } else {
      // With inputs 165 (10100101), index 2 tests 0x20 and shows on, index 3 tests 0x10 and shows
      // off.
      const unsigned bit = 0x80u >> input;  // input 1 is the top bit
      row += (*state.inputs & bit) != 0 ? glyphs.on : glyphs.off;
    }
  }
  row += "  link ";
  // Emptiness is tested first because an empty optional must not be dereferenced.
  row += !state.linkUp ? "unknown" : (*state.linkUp ? "up" : "down");
  return row;
}

std::size_t DisplayColumns(std::string_view utf8) {
  std::size_t columns = 0;
  for (char c : utf8) {
    // Continuation bytes (10xxxxxx) belong to the code point before them.
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
      ++columns;
    }
  }
  return columns;
}

}  // namespace pinwatch::host
