// Text encodings of the settings file: what decodes and to what, what does not, and
// that encoding gives the decoded bytes back.
#include "settings/text_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "utf16_bytes.h"

namespace pinwatch {
namespace {

// Checks DecodeText and EncodeText against each other and against fixed tables. Rows of this type
// run through one parameterised test, which decodes the bytes, compares text and encoding, then
// encodes again and expects the same bytes. A second table feeds malformed UTF-8 to the encoder. A
// last test builds random UTF-16 and sends it through the same round trip in both byte orders.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> text;  // nullopt: not decodable
  // Compared only when text has a value, so the k8 in the rows that must fail is a filler.
  TextEncoding encoding;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }

class DecodeTextTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextTest, DecodesWhatWindowsReadsAndNothingElse) {
  const DecodeCase& c = GetParam();
  DecodedText decoded;
  // Fatal on a mismatch, so the lines below read neither an empty optional nor the result of a
  // failed decode.
  ASSERT_EQ(DecodeText(c.bytes, decoded), c.text.has_value());
  if (!c.text) {
    return;
  }
  EXPECT_EQ(decoded.text, *c.text);
  EXPECT_EQ(decoded.encoding, c.encoding);
  // What was read comes back byte for byte.
  std::string bytes;
  ASSERT_TRUE(EncodeText(decoded.text, decoded.encoding, bytes));
  EXPECT_EQ(bytes, c.bytes);
}

// The explicit size keeps NUL bytes, at which construction from a bare char pointer would stop. It
// has to match the literal: two mark bytes and four two-byte units make 10.
std::string B(const char* bytes, std::size_t size) { return std::string(bytes, size); }

constexpr TextEncoding k8 = TextEncoding::kEightBit;
constexpr TextEncoding kLe = TextEncoding::kUtf16LittleEndian;
constexpr TextEncoding kBe = TextEncoding::kUtf16BigEndian;

// Literals are split before a letter such as "a" because a hex escape would take it as another
// digit. In the surrogate pair row, 34 D8 1E DD reads as D834 DD1E, which is U+1D11E, or F0 9D 84
// 9E in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTextTest,
    ::testing::Values(
        DecodeCase{"Empty", "", "", k8}, DecodeCase{"Ascii", "a=1\r\n", "a=1\r\n", k8},
        DecodeCase{"Utf8MarkStays",
                   "\xEF\xBB\xBF"
                   "a",
                   "\xEF\xBB\xBF"
                   "a",
                   k8},
        DecodeCase{"CodePageBytesStay", "B\xFCro", "B\xFCro", k8},
        DecodeCase{"LoneFfIsEightBit", "\xFF", "\xFF", k8},
        DecodeCase{"Utf16LeMarkOnly", "\xFF\xFE", "", kLe},
        DecodeCase{"Utf16BeMarkOnly", "\xFE\xFF", "", kBe},
        DecodeCase{"Utf16LeAscii",
                   B("\xFF\xFE"
                     "a\0=\0\r\0\n\0",
                     10),
                   "a=\r\n", kLe},
        DecodeCase{"Utf16BeAscii", B("\xFE\xFF\0a\0=", 6), "a=", kBe},
        DecodeCase{"Utf16TwoByteCharacter", B("\xFF\xFE\xFC\0", 4), "\xC3\xBC", kLe},
        DecodeCase{"Utf16ThreeByteCharacter", "\xFE\xFF\x26\x0E", "\xE2\x98\x8E", kBe},
        DecodeCase{"Utf16SurrogatePair", "\xFF\xFE\x34\xD8\x1E\xDD", "\xF0\x9D\x84\x9E", kLe},
        DecodeCase{"Utf16MarkTwiceKeepsTheSecond", "\xFF\xFE\xFF\xFE", "\xEF\xBB\xBF", kLe},
        DecodeCase{"Utf32LeMark", B("\xFF\xFE\0\0", 4), std::nullopt, k8},
        DecodeCase{"Utf32BeMark", B("\0\0\xFE\xFF", 4), std::nullopt, k8},
        DecodeCase{"Utf16OddLength",
                   B("\xFF\xFE"
                     "a\0b",
                     5),
                   std::nullopt, k8},
        DecodeCase{"Utf16LoneLowSurrogate", "\xFF\xFE\x1E\xDD", std::nullopt, k8},
        DecodeCase{"Utf16HighSurrogateThenNoLow",
                   B("\xFF\xFE\x34\xD8"
                     "a\0",
                     6),
                   std::nullopt, k8},
        DecodeCase{"Utf16NulCharacter", B("\xFE\xFF\0\0", 4), std::nullopt, k8},
        DecodeCase{"NulInEightBit", B("a\0", 2), std::nullopt, k8}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.name); });

struct EncodeFailureCase {
  const char* name;
  std::string text;
};

void PrintTo(const EncodeFailureCase& row, std::ostream* out) { *out << row.name; }

class EncodeFailureTest : public ::testing::TestWithParam<EncodeFailureCase> {};

// The output string must survive both failed calls unchanged, hence its preset value. The
// eight-bit call then replaces it with the very same malformed input.
TEST_P(EncodeFailureTest, MalformedUtf8IsNoUtf16) {
  std::string bytes = "untouched";
  EXPECT_FALSE(EncodeText(GetParam().text, TextEncoding::kUtf16LittleEndian, bytes));
  EXPECT_FALSE(EncodeText(GetParam().text, TextEncoding::kUtf16BigEndian, bytes));
  EXPECT_EQ(bytes, "untouched");
  ASSERT_TRUE(EncodeText(GetParam().text, TextEncoding::kEightBit, bytes));
  EXPECT_EQ(bytes, GetParam().text) << "8-bit text takes any bytes";
}

// Both overlong rows spell "/" (0x2F) in more bytes than it needs. ED A0 80 would be the surrogate
// D800, F4 90 80 80 would be 0x110000, one past the last code point, and E2 98 lacks its third
// byte.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeFailureTest,
                         ::testing::Values(EncodeFailureCase{"CodePageByte", "B\xFCro"},
                                           EncodeFailureCase{"LoneContinuation", "\x80"},
                                           EncodeFailureCase{"Overlong", "\xC0\xAF"},
                                           EncodeFailureCase{"OverlongThreeBytes", "\xE0\x80\xAF"},
                                           EncodeFailureCase{"Surrogate", "\xED\xA0\x80"},
                                           EncodeFailureCase{"BeyondUnicode", "\xF4\x90\x80\x80"},
                                           EncodeFailureCase{"Truncated", "a\xE2\x98"}),
                         [](const ::testing::TestParamInfo<EncodeFailureCase>& row) {
                           // GoogleTest needs these names unique within the suite and made of
                           // letters and digits.
                           return std::string(row.param.name);
                         });

// Random characters as UTF-16 in both byte orders: decoded and encoded again, they
// come back byte for byte.
TEST(TextEncodingTest, RandomUtf16RoundTrips) {
  // The fixed seed repeats the same characters on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240602);
  // Starts at 1 because a NUL character does not decode, as the table above expects.
  std::uniform_int_distribution<std::uint32_t> pick(1, 0x10FFFF);
  for (int round = 0; round < 500; ++round) {
    std::u16string units;
    for (int i = 0; i < 20; ++i) {
      std::uint32_t code = pick(random);
      // A surrogate value standing alone would make the decode fail.
      if (code >= 0xD800 && code <= 0xDFFF) {
        code = 0xFFFD;  // not a character of its own
      }
      if (code >= 0x10000) {
        // The offset above 0x10000 has 20 bits, ten for each unit. For 0x1D11E it is 0xD11E: the
        // upper bits 0x34 give D834, the lower bits 0x11E give DD1E.
        units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        units += static_cast<char16_t>(code);
      }
    }
    for (const bool bigEndian : {false, true}) {
      const std::string bytes = test::Utf16Bytes(units, bigEndian);
      DecodedText decoded;
      ASSERT_TRUE(DecodeText(bytes, decoded));
      ASSERT_EQ(decoded.encoding, bigEndian ? kBe : kLe);
      std::string encoded;
      ASSERT_TRUE(EncodeText(decoded.text, decoded.encoding, encoded));
      ASSERT_EQ(encoded, bytes);
    }
  }
}

}  // namespace
}  // namespace pinwatch
