// IniFile: line-preserving INI parsing, lookup and in-place update.
#include "settings/ini_file.h"

#include <cstdint>
#include <limits>

namespace pinwatch {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Bounds of `text` in [begin, end) without surrounding blanks.
void Trim(const std::string& text, std::size_t& begin, std::size_t& end) {
  while (begin < end && IsBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && IsBlank(text[end - 1])) {
    --end;
  }
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool ParseHex(std::string_view digits, std::int32_t& value) {
  if (digits.empty()) {
    return false;
  }
  std::uint64_t number = 0;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) {
      return false;
    }
    number = number * 16 + static_cast<std::uint64_t>(digit);
    if (number > 0xFFFFFFFFu) {
      return false;
    }
  }
  // Eight hex digits are a 32-bit pattern: the upper half reads as negative.
  value = number <= 0x7FFFFFFFu
              ? static_cast<std::int32_t>(number)
              : static_cast<std::int32_t>(-static_cast<std::int64_t>(0x100000000u - number));
  return true;
}

bool ParseDecimal(std::string_view text, std::int32_t& value) {
  // One sign, as the C library's conversion takes it.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative || (!text.empty() && text.front() == '+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return false;
  }
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
               : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) {
      return false;
    }
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

bool ParseIniInteger(std::string_view text, std::int32_t& value) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text.substr(2), value);
  }
  if (!text.empty() && text[0] == '$') {
    return ParseHex(text.substr(1), value);
  }
  return ParseDecimal(text, value);
}

std::string_view IniFile::Line::name() const {
  return std::string_view(text).substr(nameBegin, nameLength);
}

std::string_view IniFile::Line::value() const {
  return std::string_view(text).substr(valueBegin, valueLength);
}

IniFile::IniFile(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    byteOrderMark_ = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines_.push_back(ParseLine(std::string(text.substr(start)), std::string()));
      break;
    }
    const bool crlf = newline > start && text[newline - 1] == '\r';
    const std::size_t end = crlf ? newline - 1 : newline;
    lines_.push_back(ParseLine(std::string(text.substr(start, end - start)), crlf ? "\r\n" : "\n"));
    start = newline + 1;
  }
  if (!lines_.empty() && !lines_.front().ending.empty()) {
    lineEnding_ = lines_.front().ending;
  }
}

IniFile::Line IniFile::ParseLine(std::string text, std::string ending) {
  Line line;
  line.text = std::move(text);
  line.ending = std::move(ending);
  const std::string& t = line.text;
  std::size_t begin = 0;
  std::size_t end = t.size();
  Trim(t, begin, end);
  if (begin == end || t[begin] == ';' || t[begin] == '#') {
    return line;
  }
  if (t[begin] == '[') {
    const std::size_t close = t.find(']', begin + 1);
    if (close == std::string::npos) {
      return line;  // an unfinished header names no section
    }
    std::size_t nameBegin = begin + 1;
    std::size_t nameEnd = close;
    Trim(t, nameBegin, nameEnd);
    line.kind = LineKind::kSection;
    line.nameBegin = nameBegin;
    line.nameLength = nameEnd - nameBegin;
    return line;
  }
  const std::size_t equals = t.find('=', begin);
  if (equals == std::string::npos) {
    return line;
  }
  std::size_t nameBegin = begin;
  std::size_t nameEnd = equals;
  Trim(t, nameBegin, nameEnd);
  if (nameBegin == nameEnd) {
    return line;
  }
  std::size_t valueBegin = equals + 1;
  std::size_t valueEnd = end;
  Trim(t, valueBegin, valueEnd);
  line.kind = LineKind::kEntry;
  line.nameBegin = nameBegin;
  line.nameLength = nameEnd - nameBegin;
  line.valueBegin = valueBegin;
  line.valueLength = valueEnd - valueBegin;
  return line;
}

IniFile::Position IniFile::Locate(std::string_view section, std::string_view key) const {
  // A key may stand in any section of the name (the first one wins); a new key goes
  // into the first such section, after its last entry.
  enum { kBefore, kInFirst, kPastFirst } firstSection = kBefore;
  bool inSection = false;
  Position position;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == LineKind::kSection) {
      if (firstSection == kInFirst) {
        firstSection = kPastFirst;
      }
      inSection = EqualIgnoringCase(line.name(), section);
      if (inSection && firstSection == kBefore) {
        firstSection = kInFirst;
        position.sectionFound = true;
        position.line = i + 1;
      }
    } else if (line.kind == LineKind::kEntry && inSection) {
      if (EqualIgnoringCase(line.name(), key)) {
        position.found = true;
        position.line = i;
        return position;
      }
      if (firstSection == kInFirst) {
        position.line = i + 1;
      }
    }
  }
  return position;
}

const IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) const {
  const Position position = Locate(section, key);
  return position.found ? &lines_[position.line] : nullptr;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& defaultValue) const {
  const Line* line = Find(section, key);
  return line != nullptr ? std::string(line->value()) : defaultValue;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  const Line* line = Find(section, key);
  std::int32_t value = defaultValue;
  if (line != nullptr && ParseIniInteger(line->value(), value)) {
    return value;
  }
  return defaultValue;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::InsertLine(std::size_t index, std::string text) {
  if (index > 0 && lines_[index - 1].ending.empty()) {
    lines_[index - 1].ending = lineEnding_;  // the old last line had no ending
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                ParseLine(std::move(text), lineEnding_));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  value = value.substr(0, value.find_first_of("\r\n"));
  const Position position = Locate(section, key);
  if (position.found) {
    Line& line = lines_[position.line];
    // Keep the key as the user spelled it; only the value is ours.
    std::string text = std::string(line.name()) + "=" + std::string(value);
    line = ParseLine(std::move(text), std::move(line.ending));
    return;
  }
  const std::string entry = std::string(key) + "=" + std::string(value);
  if (position.sectionFound) {
    InsertLine(position.line, entry);
    return;
  }
  if (!lines_.empty()) {
    std::size_t begin = 0;
    std::size_t end = lines_.back().text.size();
    Trim(lines_.back().text, begin, end);
    if (begin != end) {
      InsertLine(lines_.size(), std::string());  // a blank line between sections
    }
  }
  InsertLine(lines_.size(), "[" + std::string(section) + "]");
  InsertLine(lines_.size(), entry);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string IniFile::Text() const {
  std::size_t size = byteOrderMark_ ? kByteOrderMark.size() : 0;
  for (const Line& line : lines_) {
    size += line.text.size() + line.ending.size();
  }
  std::string text;
  text.reserve(size);
  if (byteOrderMark_) {
    text.append(kByteOrderMark);
  }
  for (const Line& line : lines_) {
    text.append(line.text);
    text.append(line.ending);
  }
  return text;
}

}  // namespace pinwatch
