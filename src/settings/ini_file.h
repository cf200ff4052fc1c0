// IniFile: the text of an INI file as sections of Key=Value entries, read and
// changed without losing anything the plugin does not own. Every line of the
// original text (comments, foreign sections and keys, unparsable lines, its own line
// ending) is kept and written back unchanged; only entries that are written change.
//
// Reading rules: section and key names match without regard to ASCII case; blanks
// around names and values are ignored; the first of duplicate keys wins, also across
// repeated sections of one name; comment lines start with ';' or '#'; CRLF and LF
// both end a line; a leading UTF-8 byte-order mark is accepted (and kept).
//
// Errors: parsing never fails, any byte sequence gives some IniFile (a line that is
// neither section, entry, comment nor blank is kept and otherwise ignored). Memory is
// the only limit; cost is linear in the text. Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pinwatch {

// Reads `text` as an INI integer: decimal with an optional leading minus or plus, or
// hexadecimal after "0x", "0X" or "$" (up to 32 bits, taken as two's complement, so
// "$FFFFFFFF" is -1). Nothing else may surround it. False, with `value` untouched,
// when the text is no such integer or lies outside the 32-bit range.
bool ParseIniInteger(std::string_view text, std::int32_t& value);

class IniFile {
 public:
  // An empty file: new lines end in CRLF.
  IniFile() = default;
  // The parsed form of `text`; Text() gives `text` back byte for byte until an
  // entry is written.
  explicit IniFile(std::string_view text);

  // True when the section holds the key.
  bool HasKey(std::string_view section, std::string_view key) const;
  // The key's value, blanks trimmed; `defaultValue` when the key is absent. A key
  // that is present with nothing after '=' reads as the empty text.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;
  // The key's value by ParseIniInteger; `defaultValue` when absent or no integer.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  // An integer read with default 1 or 0, true when non-zero.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Sets the key's value. An existing key (the first one, as read) gets its line
  // replaced by Key=Value in the key's own spelling; a missing key goes after the
  // last entry of its section; a missing section is added at the end of the file.
  // `section` and `key` are plain names (no ']', '=' or line breaks); a value is cut
  // at its first line break, which would otherwise start a new line.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Writes the integer in decimal.
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  // Writes "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // The whole file as text, ready to be stored.
  std::string Text() const;
  // The line ending of new lines: that of the file's first line, CRLF when it has none.
  const std::string& lineEnding() const { return lineEnding_; }

 private:
  enum class LineKind { kOther, kSection, kEntry };

  // One line of the file: its bytes without the line ending, the ending it had ("" for
  // a last line without one), and where its name and value lie within `text`.
  struct Line {
    std::string text;
    std::string ending;
    LineKind kind = LineKind::kOther;
    std::size_t nameBegin = 0;
    std::size_t nameLength = 0;
    std::size_t valueBegin = 0;
    std::size_t valueLength = 0;

    std::string_view name() const;
    std::string_view value() const;
  };

  // Where a key stands, or would be inserted.
  struct Position {
    bool found = false;         // the key's line is `line`
    bool sectionFound = false;  // a missing key goes before `line`
    std::size_t line = 0;
  };

  static Line ParseLine(std::string text, std::string ending);
  Position Locate(std::string_view section, std::string_view key) const;
  const Line* Find(std::string_view section, std::string_view key) const;
  void InsertLine(std::size_t index, std::string text);

  bool byteOrderMark_ = false;
  std::string lineEnding_ = "\r\n";
  std::vector<Line> lines_;
};

}  // namespace pinwatch
