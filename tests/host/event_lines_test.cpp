// Tests of the time stamps and the text of the output lines.
#include "host/event_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace pinwatch::host {
namespace {

using std::chrono::milliseconds;

// Checks the exact text that the line builders give for chosen times and strings. Two tables feed
// parameterized tests: each row is one case, and its name ends the test's name, so names must be
// unique within a table. The remaining tests compare whole strings directly. Times are handed in
// as milliseconds, so no clock is involved and no state passes from case to case.
struct TimestampCase {
  const char* name;
  // Signed, so that a time before zero can be a case.
  long long millis;
  const char* expected;
};

// Rows print as their names in test listings.
void PrintTo(const TimestampCase& row, std::ostream* out) { *out << row.name; }

class FormatTimestampTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(FormatTimestampTest, ShowsSecondsAndMilliseconds) {
  EXPECT_EQ(FormatTimestamp(milliseconds(GetParam().millis)), GetParam().expected);
}

// The seconds are padded to five columns: 12345 ms is 12 s and 345 ms, so three spaces come before
// the 12. Six digits widen the bracket instead of being cut, and a negative time shows as zero.
const TimestampCase kTimestampCases[] = {
    {"Start", 0, "[    0.000]"},
    {"Millis", 7, "[    0.007]"},
    {"Typical", 12345, "[   12.345]"},
    {"WholeSecond", 32000, "[   32.000]"},
    {"FiveDigitSeconds", 99999999, "[99999.999]"},
    {"WiderThanColumns", 123456789, "[123456.789]"},
    {"NegativeIsZero", -5, "[    0.000]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormatTimestampTest, ::testing::ValuesIn(kTimestampCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct LogTextCase {
  const char* name;
  const char* text;
  const char* expected;
};

// Rows print as their names in test listings.
void PrintTo(const LogTextCase& row, std::ostream* out) { *out << row.name; }

class LogLineTest : public ::testing::TestWithParam<LogTextCase> {};

TEST_P(LogLineTest, KeepsTextWithoutTrailingNewlines) {
  EXPECT_EQ(LogLine(milliseconds(12345), GetParam().text), GetParam().expected);
}

// Only the run of '\n' at the very end goes. Stripping stops at the first other character, so
// "text\r\n" keeps its '\r', and "\n\n" leaves just the label with its space.
const LogTextCase kLogTextCases[] = {
    {"OneNewline", "<Pinwatch.dll> Connected to device\n",
     "[   12.345] log: <Pinwatch.dll> Connected to device"},
    {"TwoNewlines", "<Pinwatch.dll> Value: 165\n\n", "[   12.345] log: <Pinwatch.dll> Value: 165"},
    {"NoNewline", "bare", "[   12.345] log: bare"},
    {"OnlyNewlines", "\n\n", "[   12.345] log: "},
    {"Empty", "", "[   12.345] log: "},
    {"InnerNewlineKept", "a\nb\n", "[   12.345] log: a\nb"},
    {"TrailingSpaceKept", "text \n", "[   12.345] log: text "},
    {"CarriageReturnKept", "text\r\n", "[   12.345] log: text\r"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogLineTest, ::testing::ValuesIn(kLogTextCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(EventLinesTest, VariableChangesAndNotesCarryTheTimestamp) {
  EXPECT_EQ(SetLine(milliseconds(12346), "pinwatchState", "165"),
            "[   12.346] set pinwatchState = 165");
  // An empty value still leaves the space after the equals sign.
  EXPECT_EQ(SetLine(milliseconds(1), "pinwatchConn", ""), "[    0.001] set pinwatchConn = ");
  EXPECT_EQ(ClearLine(milliseconds(32100), "pinwatchState"), "[   32.100] clear pinwatchState");
  EXPECT_EQ(NoteLine(milliseconds(0), "Connect returned 0"), "[    0.000] Connect returned 0");
}

TEST(FormatAddressTest, HexWithPrefixOnEveryPlatform) {
  EXPECT_EQ(FormatAddress(nullptr), "0x0");
  // The number is only formatted, never dereferenced. The form of %p is left to each C library,
  // hence the fixed expectation: lower case, no padding.
  EXPECT_EQ(FormatAddress(reinterpret_cast<const void*>(std::uintptr_t{0x76fc60})), "0x76fc60");
}

}  // namespace
}  // namespace pinwatch::host
