// Text encodings of the settings file: UTF-16 to UTF-8 and back, strictly.
#include "settings/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pinwatch {
namespace {

// substr clamps the count to what is there, so input shorter than the mark compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// Checked before the UTF-16 marks, which they begin with.
constexpr std::string_view kUtf32LittleEndianMark("\xFF\xFE\0\0", 4);
// The length must be given: measured as a C string, this mark would end at its first NUL and be
// empty, and every input starts with an empty prefix.
constexpr std::string_view kUtf32BigEndianMark("\0\0\xFE\xFF", 4);
constexpr std::string_view kUtf16LittleEndianMark("\xFF\xFE", 2);
constexpr std::string_view kUtf16BigEndianMark("\xFE\xFF", 2);

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Checks nothing itself: `code` must be a Unicode scalar value, which DecodeUtf16 ensures. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates, nothing
// past U+10FFFF); false when there is none.
bool NextUtf8(std::string_view text, std::size_t& at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t smallest = 0;
  if (lead < 0x80) {
    code = lead;
    at += 1;
    return true;
  }
  // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so neither
  // counts as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return false;
  }
  // `at` must lie inside `text`, so this subtraction cannot wrap.
  if (text.size() - at < length) {
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      return false;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  // Catches what the lead byte alone lets through: E0 80 80 yields 0, below 0x800, and F4 90 80 80
  // yields 0x110000.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return false;
  }
  // `at` moves only on success, while `code` may hold a partial value after a failure.
  at += length;
  return true;
}

// On failure `text` keeps what was decoded so far, so DecodeText passes a local string.
bool DecodeUtf16(std::string_view bytes, bool bigEndian, std::string& text) {
  if (bytes.size() % 2 != 0) {
    return false;
  }
  const auto unitAt = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (std::uint32_t{first} << 8) | second : (std::uint32_t{second} << 8) | first;
  };
  text.clear();
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t code = unitAt(i);
    if (IsHighSurrogate(code)) {
      // The bounds test comes first because unitAt(i + 2) reads bytes i + 2 and i + 3.
      if (i + 3 >= bytes.size() || !IsLowSurrogate(unitAt(i + 2))) {
        return false;
      }
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
      i += 2;
    } else if (IsLowSurrogate(code) || code == 0) {
      return false;
    }
    AppendUtf8(code, text);
  }
  return true;
}

void AppendUtf16Unit(std::uint32_t unit, bool bigEndian, std::string& out) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out += bigEndian ? high : low;
  out += bigEndian ? low : high;
}

}  // namespace

// `decoded` is assigned only once the whole input has been accepted; on false it is unchanged.
bool DecodeText(std::string bytes, DecodedText& decoded) {
  if (StartsWith(bytes, kUtf32LittleEndianMark) || StartsWith(bytes, kUtf32BigEndianMark)) {
    return false;
  }
  const bool little = StartsWith(bytes, kUtf16LittleEndianMark);
  if (little || StartsWith(bytes, kUtf16BigEndianMark)) {
    std::string text;
    if (!DecodeUtf16(std::string_view(bytes).substr(2), !little, text)) {
      return false;
    }
    decoded.encoding = little ? TextEncoding::kUtf16LittleEndian : TextEncoding::kUtf16BigEndian;
    decoded.text = std::move(text);
    return true;
  }
  if (bytes.find('\0') != std::string::npos) {
    return false;
  }
  decoded.encoding = TextEncoding::kEightBit;
  decoded.text = std::move(bytes);
  return true;
}

// The UTF-16 path builds its result aside, so a failure leaves `bytes` as it was. The 8-bit path
// copies without checking for UTF-8.
bool EncodeText(std::string_view text, TextEncoding encoding, std::string& bytes) {
  if (encoding == TextEncoding::kEightBit) {
    bytes.assign(text);
    return true;
  }
  const bool bigEndian = encoding == TextEncoding::kUtf16BigEndian;
  std::string out(bigEndian ? kUtf16BigEndianMark : kUtf16LittleEndianMark);
  // An upper bound: sequences of one to three bytes become two bytes, and those of four become
  // four.
  out.reserve(2 + 2 * text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    if (!NextUtf8(text, at, code)) {
      return false;
    }
    // The reverse of the sum in DecodeUtf16: 0x1F600 less 0x10000 is 0xF600, which splits into
    // 0x3D and 0x200, hence D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUtf16Unit(0xD800 + (code >> 10), bigEndian, out);
      AppendUtf16Unit(0xDC00 + (code & 0x3FF), bigEndian, out);
    } else {
      AppendUtf16Unit(code, bigEndian, out);
    }
  }
  bytes = std::move(out);
  return true;
}

}  // namespace pinwatch
