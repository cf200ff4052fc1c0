// IniFile: line-preserving INI parsing, lookup and in-place update over one text.
#include "settings/ini_file.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pinwatch {
namespace {

// Lookups and writes rest on one scan: Locate walks the text line by line, classifies each line
// afresh and returns offsets and views, from which the readers copy a value and WriteString edits
// the text in place. Nothing is cached between calls, so a write has no index to bring up to date,
// but the views in a Position are good only until text_ changes. The constructor takes off the
// byte-order mark and picks the line ending before the first lookup, and Text() puts the mark
// back.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// '\r' counts as blank because LastLineIsBlank leaves the one of a CRLF in its view; '\n' is
// missing because line content never holds one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsBlankLine(std::string_view content) { return Trim(content).empty(); }

// Windows' profile functions drop one pair of matching quotes around a value.
std::string_view Unquoted(std::string_view value) {
  // The size test keeps a lone quote from matching itself as both ends: one '"' stays as it is,
  // while '""' becomes the empty text.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

enum class LineKind { kOther, kSection, kEntry };

// What one line's content is, with views of its name and value into it.
struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;
  std::string_view value;
  bool bare = false;  // an entry's name alone, no '=': a key without a value
};

ParsedLine ParseLine(std::string_view content) {
  ParsedLine line;
  const std::string_view t = Trim(content);
  if (t.empty() || t.front() == ';' || t.front() == '#') {
    return line;
  }
  if (t.front() == '[') {
    const std::size_t close = t.find(']', 1);
    if (close == std::string_view::npos) {
      return line;  // an unfinished header names no section
    }
    line.kind = LineKind::kSection;
    line.name = Trim(t.substr(1, close - 1));
    return line;
  }
  const std::size_t equals = t.find('=');
  if (equals == std::string_view::npos) {
    // Windows' profile functions take the line for a key that has no value: it reads
    // as absent and hides a later line of the same key.
    line.kind = LineKind::kEntry;
    line.name = t;
    line.bare = true;
    return line;
  }
  const std::string_view name = Trim(t.substr(0, equals));
  if (name.empty()) {
    return line;
  }
  line.kind = LineKind::kEntry;
  line.name = name;
  line.value = Trim(t.substr(equals + 1));
  return line;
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

// Digits gather in 64 bits and `value` is set only at the end, so a failure leaves it alone.
// "80000000" gives 2147483648, which is above 0x7FFFFFFF and becomes -(4294967296 - 2147483648) =
// -2147483648.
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
    // Testing after each digit, not by length, lets leading zeros through and keeps the next
    // multiplication by 16 far from overflow.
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
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not. The
  // minimum is widened to 64 bits before it is negated, since its negation does not fit in 32.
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
  // Blanks before the number, as a quoted " 19" keeps them, are skipped as Windows'
  // integer reading skips them.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text.substr(2), value);
  }
  if (!text.empty() && text[0] == '$') {
    return ParseHex(text.substr(1), value);
  }
  return ParseDecimal(text, value);
}

IniFile::IniFile(std::string text) : text_(std::move(text)) {
  if (std::string_view(text_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    byteOrderMark_ = true;
    text_.erase(0, kByteOrderMark.size());
  }
  LineSpan first;
  if (LineAt(0, first) && first.next > first.end) {
    lineEnding_ = text_.substr(first.end, first.next - first.end);
  }
}

bool IniFile::LineAt(std::size_t start, LineSpan& line) const {
  if (start >= text_.size()) {
    return false;
  }
  line.begin = start;
  // CR LF, LF and a lone CR each end a line, as Windows' profile functions read them.
  // Looked for character by character: find_first_of makes a call into the C
  // runtime for every character, thousands in each Connect and Disconnect.
  std::size_t ending = start;
  while (ending < text_.size() && text_[ending] != '\r' && text_[ending] != '\n') {
    ++ending;
  }
  if (ending == text_.size()) {
    line.end = text_.size();
    line.next = text_.size();
    return true;
  }
  const bool crlf = text_[ending] == '\r' && ending + 1 < text_.size() && text_[ending + 1] == '\n';
  line.end = ending;
  line.next = ending + (crlf ? 2 : 1);
  return true;
}

IniFile::Position IniFile::Locate(std::string_view section, std::string_view key) const {
  // Only the first section of the name counts, as for Windows' profile functions: a
  // key is read from it alone, and a new key goes into it, after its last entry.
  bool inSection = false;
  Position position;
  LineSpan span;
  for (std::size_t start = 0; LineAt(start, span); start = span.next) {
    const ParsedLine line =
        ParseLine(std::string_view(text_).substr(span.begin, span.end - span.begin));
    if (line.kind == LineKind::kSection) {
      if (inSection) {
        return position;  // the end of the first section of the name
      }
      inSection = EqualIgnoringCase(line.name, section);
      if (inSection) {
        position.sectionFound = true;
        position.insertAt = span.next;
      }
    } else if (line.kind == LineKind::kEntry && inSection) {
      if (EqualIgnoringCase(line.name, key)) {
        position.found = true;
        position.bare = line.bare;
        position.line = span;
        position.name = line.name;
        position.value = line.value;
        return position;
      }
      position.insertAt = span.next;
    }
  }
  return position;
}

std::optional<std::string> IniFile::RawValue(std::string_view section, std::string_view key) const {
  const Position position = Locate(section, key);
  if (!position.found || position.bare) {
    return std::nullopt;
  }
  return std::string(position.value);
}

std::optional<std::string> IniFile::ReadValue(std::string_view section,
                                              std::string_view key) const {
  const Position position = Locate(section, key);
  if (!position.found || position.bare) {
    return std::nullopt;
  }
  return std::string(Unquoted(position.value));
}

bool IniFile::LastLineIsBlank() const {
  LineSpan last;
  LineSpan span;
  for (std::size_t start = 0; LineAt(start, span); start = span.next) {
    last = span;
  }
  return IsBlankLine(std::string_view(text_).substr(last.begin, last.end - last.begin));
}

bool IniFile::EndsInLineEnding() const {
  return !text_.empty() && (text_.back() == '\n' || text_.back() == '\r');
}

void IniFile::InsertLine(std::size_t offset, std::string_view content) {
  std::string line;
  if (offset == text_.size() && !text_.empty() && !EndsInLineEnding()) {
    line = lineEnding_;  // the old last line had no ending
  }
  line.append(content);
  line.append(lineEnding_);
  text_.insert(offset, line);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  value = value.substr(0, value.find_first_of("\r\n"));
  const Position position = Locate(section, key);
  if (position.found) {
    // Keep the key as the user spelled it; only the value is ours.
    std::string content = std::string(position.name) + "=" + std::string(value);
    // The content is a string of its own because position.name views the text being replaced. The
    // line ending lies outside the range and stays, while indentation and blanks around '=' go: "
    // Port = 80" becomes "Port=81".
    text_.replace(position.line.begin, position.line.end - position.line.begin, content);
    return;
  }
  const std::string entry = std::string(key) + "=" + std::string(value);
  if (position.sectionFound) {
    InsertLine(position.insertAt, entry);
    return;
  }
  // An empty text gets no blank line. Each call below asks for the size again, as the one before
  // has lengthened the text.
  if (!text_.empty() && !LastLineIsBlank()) {
    InsertLine(text_.size(), std::string_view());  // a blank line between sections
  }
  InsertLine(text_.size(), "[" + std::string(section) + "]");
  InsertLine(text_.size(), entry);
}

std::string IniFile::Text() const {
  if (!byteOrderMark_) {
    return text_;
  }
  std::string text;
  text.reserve(kByteOrderMark.size() + text_.size());
  text.append(kByteOrderMark);
  text.append(text_);
  return text;
}

}  // namespace pinwatch
