// Utf16Bytes: UTF-16 code units as the bytes of a file, with the byte-order mark,
// written out plainly so that the tests do not lean on the code they test.
#pragma once

#include <string>

namespace pinwatch::test {

inline std::string Utf16Bytes(const std::u16string& units, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

}  // namespace pinwatch::test
