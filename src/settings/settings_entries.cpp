// The rules by which the settings file's entries are read and written, and the
// makers of the rows of their table (settings_entries.h).
#include "settings/settings_entries.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"

namespace pinwatch {
namespace {

static_assert(std::is_same_v<int, std::int32_t>, "settings integers are 32-bit");

// A window may stand this far beyond the screen's edge and still count as on it.
constexpr std::int64_t kScreenSlack = 20;

// Screen arithmetic is done in 64 bits: an entry may hold any 32-bit value.
int ToInt(std::int64_t value) {
  if (value < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  if (value > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(value);
}

int ValidatedExtent(int value, int minimum, int screenExtent) {
  if (value < minimum || value > kScreenSlack + screenExtent) {
    return minimum;
  }
  return value;
}

// Pulls a position back so that the window ends on the screen; this may leave it
// negative again when the window is wider than the screen.
int ValidatedPosition(int position, int extent, int screenExtent) {
  if (position < 0) {
    position = 0;
  }
  if (static_cast<std::int64_t>(position) + extent > screenExtent) {
    position = ToInt(static_cast<std::int64_t>(screenExtent) - extent);
  }
  return position;
}

// An integer entry as the file holds it: the text found (none when the entry is
// absent) and its value, which is `fallback` when the text is no integer.
struct IntegerEntry {
  std::optional<std::string> text;
  bool parsed = false;
  std::int32_t value = 0;
};

IntegerEntry ReadIntegerEntry(const IniFile& ini, const SettingsEntry& entry,
                              std::int32_t fallback) {
  IntegerEntry found;
  found.value = fallback;
  found.text = ini.ReadValue(entry.section, entry.key);
  if (found.text) {
    found.parsed = ParseIniInteger(*found.text, found.value);
  }
  return found;
}

// A value found in the file and not used as it stands: the user is told, since the
// plugin goes on with another value. An absent entry taking its default is no
// mistake and goes untold.
void Warn(const char* key, const std::string& text, const std::string& reason,
          const std::string& used) {
  PINWATCH_LOG("Settings: %s \"%s\" %s, using %s", key, text.c_str(), reason.c_str(), used.c_str());
}

// Other INI files take a comment after a value; this one reads the whole text, which
// then names no module. An address or a port has no space or ';' of its own, so
// such a text is pointed out once, whatever becomes of it.
void WarnOfTextAfterValue(const SettingsEntry& entry, const std::string& text) {
  if (text.find_first_of(" \t;") != std::string::npos) {
    PINWATCH_LOG(
        "Settings: %s \"%s\" holds a space or ';': comments after a value are not supported, "
        "the whole text is the value",
        entry.key, text.c_str());
  }
}

// ---- the rules of reading -----------------------------------------------------------

// A window's width or height: below the lowest, or beyond the screen and its slack,
// it is the lowest.
void ReadExtent(const SettingsEntry& entry, const IniFile& ini, ScreenSize screen) {
  const SettingsEntry::Bounds& b = entry.bounds;
  const int screenExtent = screen.*b.screenSide;
  const IntegerEntry found = ReadIntegerEntry(ini, entry, b.defaultValue);
  const int used = ValidatedExtent(found.value, b.lowest, screenExtent);
  *entry.field.number = used;
  if (!found.text) {
    return;
  }
  const std::string usedText = std::to_string(used);
  if (!found.parsed) {
    Warn(entry.key, *found.text, "is not a number", usedText);
  } else if (found.value < b.lowest) {
    Warn(entry.key, *found.text, "is below " + std::to_string(b.lowest), usedText);
  } else if (used != found.value) {
    Warn(entry.key, *found.text, "is above " + std::to_string(kScreenSlack + screenExtent),
         usedText);
  }
}

// A window's position, pulled onto the screen with the extent read before it.
void ReadPosition(const SettingsEntry& entry, const IniFile& ini, ScreenSize screen) {
  const SettingsEntry::Bounds& b = entry.bounds;
  const IntegerEntry found = ReadIntegerEntry(ini, entry, b.defaultValue);
  const int used = ValidatedPosition(found.value, *b.extent, screen.*b.screenSide);
  *entry.field.number = used;
  if (!found.text) {
    return;
  }
  const std::string usedText = std::to_string(used);
  if (!found.parsed) {
    Warn(entry.key, *found.text, "is not a number", usedText);
  } else if (used != found.value) {
    Warn(entry.key, *found.text, found.value < 0 && used == 0 ? "is below 0" : "is off the screen",
         usedText);
  }
}

// A flag: an integer, true when not 0; no number is 0.
void ReadFlag(const SettingsEntry& entry, const IniFile& ini, ScreenSize /*screen*/) {
  const IntegerEntry found = ReadIntegerEntry(ini, entry, 0);
  if (found.text && !found.parsed) {
    Warn(entry.key, *found.text, "is not a number", "0");
  }
  *entry.field.flag = found.value != 0;
}

// A text: absent, it keeps the text the field holds.
void ReadText(const SettingsEntry& entry, const IniFile& ini, ScreenSize /*screen*/) {
  if (std::optional<std::string> text = ini.ReadValue(entry.section, entry.key)) {
    *entry.field.text = std::move(*text);
    WarnOfTextAfterValue(entry, *entry.field.text);
    if (entry.field.text->empty()) {
      Warn(entry.key, *entry.field.text, "is empty", "\"\"");
    }
  }
}

// A port: no number keeps the one the field holds; one out of range is the default.
void ReadPort(const SettingsEntry& entry, const IniFile& ini, ScreenSize /*screen*/) {
  const SettingsEntry::Bounds& b = entry.bounds;
  const IntegerEntry found = ReadIntegerEntry(ini, entry, *entry.field.number);
  const int used =
      (found.value < b.lowest || found.value > b.highest) ? b.defaultValue : found.value;
  *entry.field.number = used;
  if (found.text) {
    WarnOfTextAfterValue(entry, *found.text);
  }
  if (found.text && !found.parsed) {
    Warn(entry.key, *found.text, "is not a port number", std::to_string(used));
  } else if (found.text && used != found.value) {
    Warn(entry.key, *found.text,
         "is not between " + std::to_string(b.lowest) + " and " + std::to_string(b.highest),
         std::to_string(used));
  }
}

// A number held between bounds: absent or no number, the default; out of range, the
// nearest bound.
void ReadClamped(const SettingsEntry& entry, const IniFile& ini, ScreenSize /*screen*/) {
  const SettingsEntry::Bounds& b = entry.bounds;
  const IntegerEntry found = ReadIntegerEntry(ini, entry, b.defaultValue);
  *entry.field.number = b.defaultValue;
  if (!found.text) {
    return;
  }
  if (!found.parsed) {
    Warn(entry.key, *found.text, "is not a number", std::to_string(b.defaultValue));
    return;
  }
  const int used = found.value < b.lowest    ? b.lowest
                   : found.value > b.highest ? b.highest
                                             : found.value;
  *entry.field.number = used;
  if (used != found.value) {
    Warn(entry.key, *found.text,
         "is not between " + std::to_string(b.lowest) + " and " + std::to_string(b.highest),
         std::to_string(used));
  }
}

// Any number: absent or no number, the default.
void ReadNumber(const SettingsEntry& entry, const IniFile& ini, ScreenSize /*screen*/) {
  const IntegerEntry found = ReadIntegerEntry(ini, entry, entry.bounds.defaultValue);
  if (found.text && !found.parsed) {
    Warn(entry.key, *found.text, "is not a number", std::to_string(found.value));
  }
  *entry.field.number = found.value;
}

// ---- the rules of writing -----------------------------------------------------------

std::string WriteDecimal(const SettingsEntry& entry) { return std::to_string(*entry.field.number); }

std::string WriteFlag(const SettingsEntry& entry) { return *entry.field.flag ? "1" : "0"; }

std::string WriteText(const SettingsEntry& entry) { return *entry.field.text; }

SettingsEntry::Field Of(int& field) { return {&field, nullptr, nullptr}; }
SettingsEntry::Field Of(bool& field) { return {nullptr, &field, nullptr}; }
SettingsEntry::Field Of(std::string& field) { return {nullptr, nullptr, &field}; }

// The bounds of a rule that uses a default and a range of values at most.
SettingsEntry::Bounds Range(int defaultValue, int lowest = 0, int highest = 0) {
  return {defaultValue, lowest, highest, nullptr, nullptr, nullptr};
}

}  // namespace

void SettingsEntry::Reset() const {
  const bool atDefault = start == Start::kDefault;
  if (field.number != nullptr) {
    *field.number = atDefault ? bounds.defaultValue : 0;
  } else if (field.flag != nullptr) {
    *field.flag = false;
  } else if (field.text != nullptr) {
    *field.text = atDefault && bounds.defaultText != nullptr ? bounds.defaultText : "";
  }
}

// ---- the makers of rows, one for each rule ------------------------------------------

namespace entry_rows {

using Start = SettingsEntry::Start;

SettingsEntry Extent(const char* section, const char* key, int& field, int defaultValue,
                     int minimum, int ScreenSize::*side) {
  const SettingsEntry::Bounds bounds{defaultValue, minimum, 0, nullptr, side, nullptr};
  return SettingsEntry(section, key, EntryPresence::kAlways, Of(field), bounds, Start::kZero,
                       &ReadExtent, &WriteDecimal);
}

SettingsEntry Position(const char* section, const char* key, int& field, int defaultValue,
                       const int& extent, int ScreenSize::*side) {
  const SettingsEntry::Bounds bounds{defaultValue, 0, 0, &extent, side, nullptr};
  return SettingsEntry(section, key, EntryPresence::kAlways, Of(field), bounds, Start::kZero,
                       &ReadPosition, &WriteDecimal);
}

SettingsEntry Flag(const char* section, const char* key, bool& field) {
  return SettingsEntry(section, key, EntryPresence::kAlways, Of(field), Range(0), Start::kZero,
                       &ReadFlag, &WriteFlag);
}

SettingsEntry Text(const char* section, const char* key, std::string& field,
                   const char* defaultText) {
  SettingsEntry::Bounds bounds = Range(0);
  bounds.defaultText = defaultText;
  return SettingsEntry(section, key, EntryPresence::kAlways, Of(field), bounds, Start::kDefault,
                       &ReadText, &WriteText);
}

SettingsEntry Port(const char* section, const char* key, int& field, int defaultValue, int lowest,
                   int highest) {
  const SettingsEntry::Bounds bounds = Range(defaultValue, lowest, highest);
  return SettingsEntry(section, key, EntryPresence::kAlways, Of(field), bounds, Start::kDefault,
                       &ReadPort, &WriteDecimal);
}

SettingsEntry Clamped(const char* section, const char* key, EntryPresence presence, int& field,
                      int defaultValue, int lowest, int highest) {
  const SettingsEntry::Bounds bounds = Range(defaultValue, lowest, highest);
  return SettingsEntry(section, key, presence, Of(field), bounds, Start::kDefault, &ReadClamped,
                       &WriteDecimal);
}

SettingsEntry Number(const char* section, const char* key, int& field, int defaultValue) {
  const SettingsEntry::Bounds bounds = Range(defaultValue);
  return SettingsEntry(section, key, EntryPresence::kAlways, Of(field), bounds, Start::kZero,
                       &ReadNumber, &WriteDecimal);
}

}  // namespace entry_rows
}  // namespace pinwatch
