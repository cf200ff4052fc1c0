// IniFile: the text of an INI file as sections of Key=Value entries, read and
// changed without losing anything the plugin does not own. Every line of the
// original text (comments, foreign sections and keys, unparsable lines, its own line
// ending) is kept and written back unchanged; only entries that are written change.
//
// Reading rules: section and key names match without regard to ASCII case; blanks
// around names and values are ignored; a value enclosed in one matching pair of
// double or single quotes is read without them, as Windows' profile functions read
// it; only the first of repeated sections of one name is read and written; the first
// of duplicate keys wins; a line of a key's name alone (no '=') is that key without a
// value: it reads as absent, and hides a later line of the key; comment lines start
// with ';' or '#'; CR LF, LF and a lone CR each end a line, and
// new lines take the ending of the file's first line; a leading UTF-8 byte-order
// mark is accepted (and kept).
//
// Errors: parsing never fails, any byte sequence gives some IniFile (a line that is
// neither section, entry, comment nor blank is kept and otherwise ignored). The text
// is held once, as given, and nothing per line: memory is the text's own size, and
// every lookup or write costs one pass over the text. Not thread-safe: one owner at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinwatch {

// Reads `text` as an INI integer: decimal with an optional leading minus or plus, or
// hexadecimal after "0x", "0X" or "$" (up to 32 bits, taken as two's complement, so
// "$FFFFFFFF" is -1). Blanks and tabs may come before it; nothing else may surround
// it. False, with `value` untouched,
// when the text is no such integer or lies outside the 32-bit range.
bool ParseIniInteger(std::string_view text, std::int32_t& value);

class IniFile {
 public:
  // An empty file: new lines end in CRLF.
  IniFile() = default;
  // The parsed form of `text`; Text() gives `text` back byte for byte until an
  // entry is written.
  explicit IniFile(std::string text);

  // The key's value as the file spells it: blanks trimmed, quotes kept. nullopt when
  // the key is absent or has no value.
  std::optional<std::string> RawValue(std::string_view section, std::string_view key) const;
  // The key's value, blanks trimmed and one matching pair of quotes removed; nullopt
  // when the key is absent or has no value. A key that is present with nothing after '=' reads as
  // the empty text.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;

  // Sets the key's value. An existing key (the first one, as read) gets its line
  // replaced by Key=Value in the key's own spelling; a missing key goes after the
  // last entry of its section; a missing section is added at the end of the file.
  // `section` and `key` are plain names (no ']', '=' or line breaks); a value is cut
  // at its first line break, which would otherwise start a new line.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The whole file as text, ready to be stored.
  std::string Text() const;

 private:
  // One line of `text_`: its content is [begin, end), without the line ending; the
  // next line starts at `next` (the end of the text after the last line).
  struct LineSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
  };

  // Where a key stands, or would be inserted.
  struct Position {
    bool found = false;         // the key's line is `line`, its value `value`
    bool sectionFound = false;  // a missing key goes in at offset `insertAt`
    bool bare = false;          // the key's line holds no '=' (and so no value)
    LineSpan line;
    std::string_view name;
    std::string_view value;
    std::size_t insertAt = 0;
  };

  // The line that starts at `start`; false when the text ends there.
  bool LineAt(std::size_t start, LineSpan& line) const;
  Position Locate(std::string_view section, std::string_view key) const;
  bool LastLineIsBlank() const;
  bool EndsInLineEnding() const;
  // Puts `content` and a line ending in at `offset`, which starts a line or is the
  // end of the text; a last line without an ending gets one first.
  void InsertLine(std::size_t offset, std::string_view content);

  bool byteOrderMark_ = false;
  std::string lineEnding_ = "\r\n";
  std::string text_;  // without the byte-order mark
};

}  // namespace pinwatch
