// IniFile: the reading rules, in-place writing, and the reader's behaviour on
// hostile text (byte-exact round trip, no crash, written values read back).
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>

#include "support/heap_hook.h"

namespace pinwatch {
namespace {

// ---- integers ---------------------------------------------------------------------

struct IntegerCase {
  // GoogleTest takes this as the suffix of the test's name, so it may hold only letters, digits
  // and underscores and must differ from every other row's.
  const char* name;
  std::string text;
  std::optional<std::int32_t> value;  // nullopt: not an integer
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const IntegerCase& row, std::ostream* out) { *out << row.name; }

class ParseIniIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

// A row passes when both the verdict and the output variable are right. "80" must report true and
// store 80; "abc" must report false and store nothing.
TEST_P(ParseIniIntegerTest, ReadsOnlyWellFormedIntegers) {
  const IntegerCase& c = GetParam();
  // No row expects 4242, so the number still standing after the call shows that nothing was
  // stored.
  std::int32_t value = 4242;
  const bool parsed = ParseIniInteger(c.text, value);
  // An assertion that ends the test, because comparing values tells nothing more once the verdict
  // itself is wrong.
  ASSERT_EQ(parsed, c.value.has_value()) << "text: " << c.text;
  // One comparison serves both outcomes: a row with a value demands that value, a row with nullopt
  // demands the 4242 set above.
  EXPECT_EQ(value, c.value.value_or(4242)) << "a failed parse must leave the value alone";
}

const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Hex digits give a 32-bit pattern and decimal digits a signed number: 0x80000000 is accepted as
// the minimum, while decimal 2147483648 is refused. The limit lies in the value and not in the
// digit count, so 0x000000001F90 is 8080 though it is longer than the refused 0x100000000. A sign
// goes with decimal digits only, and at most one is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIniIntegerTest,
    ::testing::Values(
        IntegerCase{"Decimal", "80", 80}, IntegerCase{"Zero", "0", 0},
        IntegerCase{"Negative", "-12", -12}, IntegerCase{"LeadingZeros", "007", 7},
        IntegerCase{"HexLowerPrefix", "0x1f90", 8080},
        IntegerCase{"HexUpperPrefix", "0X1F90", 8080}, IntegerCase{"HexDollar", "$1F90", 8080},
        IntegerCase{"HexLargestPositive", "0x7FFFFFFF", kMax},
        IntegerCase{"HexUpperHalfIsNegative", "$FFFFFFFF", -1},
        IntegerCase{"HexSmallestNegative", "0x80000000", kMin},
        IntegerCase{"HexLeadingZeros", "0x000000001F90", 8080},
        IntegerCase{"Int32Max", "2147483647", kMax}, IntegerCase{"Int32Min", "-2147483648", kMin},
        IntegerCase{"AboveInt32", "2147483648", std::nullopt},
        IntegerCase{"BelowInt32", "-2147483649", std::nullopt},
        IntegerCase{"HexWiderThan32Bits", "0x100000000", std::nullopt},
        IntegerCase{"ManyDigits", std::string(400, '9'), std::nullopt},
        IntegerCase{"Empty", "", std::nullopt}, IntegerCase{"MinusOnly", "-", std::nullopt},
        IntegerCase{"HexPrefixOnly", "0x", std::nullopt},
        IntegerCase{"DollarOnly", "$", std::nullopt}, IntegerCase{"Word", "abc", std::nullopt},
        IntegerCase{"TrailingGarbage", "80abc", std::nullopt},
        IntegerCase{"HexTrailingGarbage", "0x1G", std::nullopt},
        IntegerCase{"Fraction", "1.5", std::nullopt},
        IntegerCase{"InnerBlank", "8 0", std::nullopt},
        // Blanks before the number stay inside quotes (" 80"), and Windows' reading
        // of integers skips them; after it they make no number.
        IntegerCase{"LeadingBlank", " 80", 80}, IntegerCase{"LeadingTab", "\t80", 80},
        IntegerCase{"LeadingBlanksBeforeHex", "  0x10", 16},
        IntegerCase{"TrailingBlank", "80 ", std::nullopt},
        IntegerCase{"BlankAfterSign", "- 80", std::nullopt}, IntegerCase{"Plus", "+5", 5},
        IntegerCase{"PlusZero", "+0", 0}, IntegerCase{"PlusInt32Max", "+2147483647", kMax},
        IntegerCase{"PlusAboveInt32", "+2147483648", std::nullopt},
        IntegerCase{"PlusOnly", "+", std::nullopt}, IntegerCase{"DoublePlus", "++5", std::nullopt},
        IntegerCase{"PlusMinus", "+-5", std::nullopt},
        IntegerCase{"MinusPlus", "-+5", std::nullopt},
        IntegerCase{"PlusHex", "+0x10", std::nullopt},
        IntegerCase{"PlusDollar", "+$10", std::nullopt},
        IntegerCase{"NegativeHex", "-0x10", std::nullopt},
        IntegerCase{"DoubleMinus", "--5", std::nullopt}),
    [](const ::testing::TestParamInfo<IntegerCase>& row) { return std::string(row.param.name); });

// ---- reading ----------------------------------------------------------------------

// An integer entry as the settings read one: its value by ParseIniInteger, or
// `fallback` when the entry is absent or holds no integer.
std::int32_t IntegerOr(const IniFile& ini, const char* section, const char* key,
                       std::int32_t fallback) {
  const std::optional<std::string> text = ini.ReadValue(section, key);
  std::int32_t value = fallback;
  // The test of `text` comes first, so an absent entry is never dereferenced. Naming `fallback`
  // here, instead of returning `value` in both cases, keeps the result independent of what a
  // failed parse does to its output; ParseIniIntegerTest checks that separately.
  return text && ParseIniInteger(*text, value) ? value : fallback;
}

struct ReadCase {
  const char* name;
  std::string text;
  // The value as ReadValue gives it, with one matching pair of quotes removed. nullopt and "" are
  // different results: "Port=" holds an empty value, while a line with "Port" alone counts as
  // absent.
  std::optional<std::string> value;  // what section "Device", key "Port" holds
  // No row stores the number 7, so a 7 here means that the fallback was used, either for an absent
  // entry or for a value such as "abc".
  std::int32_t integer;              // read as an integer with fallback 7
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failure would print the row's raw contents.
void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, FindsEntryByTheReadingRules) {
  const ReadCase& c = GetParam();
  const IniFile ini(c.text);
  // Only presence is compared, because RawValue keeps the quotes that the row's value no longer
  // has: for Port="8080" the two texts differ by design.
  EXPECT_EQ(ini.RawValue("Device", "Port").has_value(), c.value.has_value());
  // Puts a readable word into the failure message, but it would also accept an entry whose text is
  // literally "<absent>". The next check compares the optionals themselves and so tells the two
  // apart.
  EXPECT_EQ(ini.ReadValue("Device", "Port").value_or("<absent>"), c.value.value_or("<absent>"));
  EXPECT_EQ(ini.ReadValue("Device", "Port"), c.value);
  EXPECT_EQ(IntegerOr(ini, "Device", "Port", 7), c.integer);
}

// A line counts as a header only with its closing bracket, so "[Other" leaves [Device] open and
// the Port below it still belongs to Device. Without an equals sign the whole trimmed line is the
// key, so "Port 8080" does not hide or set Port. Quotes protect blanks, which then matter to the
// integer: " 8080" reads as 8080, but " 8080 " falls back to 7 because of the blank at its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadCase{"CrlfLines", "[Device]\r\nPort=8080\r\n", "8080", 8080},
        ReadCase{"LfLines", "[Device]\nPort=8080\n", "8080", 8080},
        ReadCase{"NoFinalLineEnd", "[Device]\nPort=8080", "8080", 8080},
        // A lone CR ends a line too, as Windows' profile functions take it.
        ReadCase{"CrOnlyLines", "[Other]\rPort=1\r[Device]\rPort=8080\r", "8080", 8080},
        ReadCase{"CrOnlyLastLine", "[Device]\r\nAddress=a\rPort=8080", "8080", 8080},
        ReadCase{"CrBeforeCrlf", "[Device]\r\r\nPort=8080\r\r\n", "8080", 8080},
        ReadCase{"SectionIgnoresCase", "[DEVICE]\nPort=8080\n", "8080", 8080},
        ReadCase{"KeyIgnoresCase", "[Device]\npORT=8080\n", "8080", 8080},
        ReadCase{"BlanksAroundNamesAndValue", "  [ Device ]  \n  Port  =  8080  \n", "8080", 8080},
        ReadCase{"TabsAroundNamesAndValue", "\t[\tDevice\t]\t\n\tPort\t=\t8080\t\n", "8080", 8080},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[Device]\r\nPort=8080\r\n", "8080", 8080},
        ReadCase{"FirstDuplicateKeyWins", "[Device]\nPort=8080\nPort=9090\n", "8080", 8080},
        ReadCase{"FirstOfRepeatedSectionsWins", "[Device]\nPort=8080\n[Device]\nPort=9090\n",
                 "8080", 8080},
        // Windows' profile functions read the first section of a name only.
        ReadCase{"KeyOfARepeatedSectionIsNotRead",
                 "[Device]\nAddress=a\n[Other]\nPort=1\n[Device]\nPort=9090\n", std::nullopt, 7},
        ReadCase{"RepeatedSectionInOtherCaseIsNotRead", "[device]\nA=1\n[DEVICE]\nPort=9090\n",
                 std::nullopt, 7},
        // A key's name alone is the key without a value: it hides a later line.
        ReadCase{"BareKeyHidesALaterLine", "[Device]\nPort\nPort=8080\n", std::nullopt, 7},
        ReadCase{"BareKeyWithBlanks", "[Device]\n\t Port  \nPort=8080\n", std::nullopt, 7},
        ReadCase{"BareOtherKeyHidesNothing", "[Device]\nAddress\nPort=8080\n", "8080", 8080},
        ReadCase{"QuotedBlankBeforeNumber", "[Device]\nPort=\" 8080\"\n", " 8080", 8080},
        ReadCase{"SemicolonComment", "[Device]\n;Port=8080\n", std::nullopt, 7},
        ReadCase{"HashComment", "[Device]\n# Port=8080\n", std::nullopt, 7},
        ReadCase{"CommentBeforeEntry", "[Device]\n;Port=1\nPort=8080\n", "8080", 8080},
        ReadCase{"OtherSection", "[Other]\nPort=8080\n", std::nullopt, 7},
        ReadCase{"SectionEndsAtNextHeader", "[Device]\n[Other]\nPort=8080\n", std::nullopt, 7},
        ReadCase{"EntryBeforeAnySection", "Port=8080\n[Device]\n", std::nullopt, 7},
        ReadCase{"SectionNamePrefix", "[Devices]\nPort=8080\n", std::nullopt, 7},
        ReadCase{"KeyNamePrefix", "[Device]\nPorts=8080\n", std::nullopt, 7},
        ReadCase{"EmptyValue", "[Device]\nPort=\n", "", 7},
        ReadCase{"NoInteger", "[Device]\nPort=abc\n", "abc", 7},
        ReadCase{"HexValue", "[Device]\nPort=$1F90\n", "$1F90", 8080},
        ReadCase{"EqualsInValue", "[Device]\nPort=a=b\n", "a=b", 7},
        ReadCase{"SemicolonAfterValueIsValue", "[Device]\nPort=8080 ; web\n", "8080 ; web", 7},
        ReadCase{"LineWithoutEquals", "[Device]\nPort 8080\n", std::nullopt, 7},
        ReadCase{"UnfinishedHeaderIsNoSection", "[Device]\n[Other\nPort=8080\n", "8080", 8080},
        ReadCase{"TextAfterHeader", "[Device] trailing\nPort=8080\n", "8080", 8080},
        ReadCase{"StrayCarriageReturns", "[Device]\r\r\nPort=8080\r\r\n", "8080", 8080},
        ReadCase{"MixedLineEnds", "[Other]\r\nA=1\n[Device]\r\nPort=8080\n", "8080", 8080},
        ReadCase{"EmptyText", "", std::nullopt, 7},
        ReadCase{"DoubleQuotesRemoved", "[Device]\nPort=\"8080\"\n", "8080", 8080},
        ReadCase{"SingleQuotesRemoved", "[Device]\nPort='8080'\n", "8080", 8080},
        ReadCase{"BlanksOutsideQuotesTrimmed", "[Device]\nPort = \"8080\" \n", "8080", 8080},
        ReadCase{"BlanksInsideQuotesKept", "[Device]\nPort=\" 8080 \"\n", " 8080 ", 7},
        ReadCase{"OnlyOnePairRemoved", "[Device]\nPort=\"\"8080\"\"\n", "\"8080\"", 7},
        ReadCase{"EmptyQuotes", "[Device]\nPort=\"\"\n", "", 7},
        ReadCase{"MismatchedQuotesKept", "[Device]\nPort=\"8080'\n", "\"8080'", 7},
        ReadCase{"OpeningQuoteOnlyKept", "[Device]\nPort=\"8080\n", "\"8080", 7},
        ReadCase{"ClosingQuoteOnlyKept", "[Device]\nPort=8080\"\n", "8080\"", 7},
        ReadCase{"LoneQuoteKept", "[Device]\nPort=\"\n", "\"", 7},
        ReadCase{"InnerQuotesKept", "[Device]\nPort=a\"b\"c\n", "a\"b\"c", 7}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.name); });

struct FlagCase {
  const char* name;
  // "<absent>" is a marker for the test body, which then writes no Flag line at all; any other
  // text becomes the entry's value.
  std::string value;
  bool defaultValue;
  bool expected;
};

void PrintTo(const FlagCase& row, std::ostream* out) { *out << row.name; }

class IniReadBoolTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(IniReadBoolTest, FlagIsNonZeroInteger) {
  const FlagCase& c = GetParam();
  const IniFile ini(c.value == "<absent>" ? "[S]\n" : "[S]\nFlag=" + c.value + "\n");
  // The default travels through the integer reader as 1 or 0, and the comparison with 0 turns the
  // result back into a flag. "yes" with a default of true gives 1 and so true; "0x0" with the same
  // default gives 0 and so false.
  EXPECT_EQ(IntegerOr(ini, "S", "Flag", c.defaultValue ? 1 : 0) != 0, c.expected);
}

// In the rows that hold a number the default is the opposite of the expected flag, so a reader
// that ignored the entry and returned the default would fail them.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadBoolTest,
    ::testing::Values(FlagCase{"One", "1", false, true}, FlagCase{"Zero", "0", true, false},
                      FlagCase{"Two", "2", false, true}, FlagCase{"MinusOne", "-1", false, true},
                      FlagCase{"HexZero", "0x0", true, false},
                      FlagCase{"WordDefaultsFalse", "yes", false, false},
                      FlagCase{"WordDefaultsTrue", "yes", true, true},
                      FlagCase{"AbsentDefaultsFalse", "<absent>", false, false},
                      FlagCase{"AbsentDefaultsTrue", "<absent>", true, true}),
    [](const ::testing::TestParamInfo<FlagCase>& row) { return std::string(row.param.name); });

// ---- writing ----------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::string before;
  std::string value;  // written as section "S", key "K"
  // The complete text after the write and not only the changed line, so that a byte altered
  // anywhere else fails the row.
  std::string after;
};

void PrintTo(const WriteCase& row, std::ostream* out) { *out << row.name; }

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, ChangesOnlyTheWrittenEntry) {
  const WriteCase& c = GetParam();
  IniFile ini(c.before);
  ini.WriteString("S", "K", c.value);
  EXPECT_EQ(ini.Text(), c.after);
}

// A replaced line is rebuilt as key, equals sign and value without blanks, so "  k = 81 " becomes
// "k=5" in the key's old spelling. A new key goes right after the section's last entry, or below
// the header if there is none, which leaves blank lines and comments ahead of the next header
// where they were. A new section gets one blank line before it unless the text already ends with
// one or is empty. Added lines take the ending of the text's first line, even where later lines
// differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"ReplacesInPlaceKeepingKeySpelling", "[S]\r\n  k = 81 \r\nX=1\r\n", "5",
                  "[S]\r\nk=5\r\nX=1\r\n"},
        WriteCase{"ReplacedLineKeepsItsOwnEnding", "[S]\nK=1\r\nA=2", "5", "[S]\nK=5\r\nA=2"},
        WriteCase{"ReplacedLastLineGetsNoEnding", "[S]\r\nK=1", "5", "[S]\r\nK=5"},
        // Longer than a short string holds in place, so that a look before the text's
        // first byte shows under the address sanitizer.
        WriteCase{"LeadingBlankLineKept", "\n[S]\nK=1\n; a comment of some length\n", "5",
                  "\n[S]\nK=5\n; a comment of some length\n"},
        WriteCase{"ReplacesFirstOfDuplicates", "[S]\nK=1\nK=2\n", "5", "[S]\nK=5\nK=2\n"},
        // The entry goes where Windows' profile functions read it: the first [S].
        WriteCase{"KeyOfARepeatedSectionGoesIntoTheFirst", "[S]\nA=1\n[T]\n[S]\nK=2\n", "5",
                  "[S]\nA=1\nK=5\n[T]\n[S]\nK=2\n"},
        WriteCase{"ReplacesABareKeyLine", "[S]\n K \nK=2\n", "5", "[S]\nK=5\nK=2\n"},
        WriteCase{"AddsAfterLastEntryOfSection", "[S]\nA=1\n\n; about T\n[T]\nB=2\n", "5",
                  "[S]\nA=1\nK=5\n\n; about T\n[T]\nB=2\n"},
        WriteCase{"AddsBelowHeaderOfEmptySection", "[S]\n[T]\n", "5", "[S]\nK=5\n[T]\n"},
        WriteCase{"AddsToFirstOfRepeatedSections", "[S]\nA=1\n[T]\n[S]\nB=2\n", "5",
                  "[S]\nA=1\nK=5\n[T]\n[S]\nB=2\n"},
        WriteCase{"CommentedKeyIsNoKey", "[S]\n;K=1\n", "5", "[S]\nK=5\n;K=1\n"},
        WriteCase{"AddsAfterLastLineWithoutEnding", "[S]\nA=1", "5", "[S]\nA=1\nK=5\n"},
        WriteCase{"AddsSectionAtEnd", "[T]\nB=2\n", "5", "[T]\nB=2\n\n[S]\nK=5\n"},
        WriteCase{"AddsSectionAfterExistingBlankLine", "[T]\nB=2\n\n", "5",
                  "[T]\nB=2\n\n[S]\nK=5\n"},
        WriteCase{"AddsSectionAfterLastLineWithoutEnding", "[T]\nB=2", "5",
                  "[T]\nB=2\n\n[S]\nK=5\n"},
        WriteCase{"NewFileUsesCrlf", "", "5", "[S]\r\nK=5\r\n"},
        WriteCase{"CrlfFileGetsCrlf", "[T]\r\nB=2\r\n", "5", "[T]\r\nB=2\r\n\r\n[S]\r\nK=5\r\n"},
        WriteCase{"FirstLineEndingDecides", "[T]\nB=2\r\n", "5", "[T]\nB=2\r\n\n[S]\nK=5\n"},
        WriteCase{"CrOnlyFileGetsCr", "[T]\rB=2\r", "5", "[T]\rB=2\r\r[S]\rK=5\r"},
        WriteCase{"CrOnlyEntryReplacedInPlace", "[S]\rK=1\rA=2\r", "5", "[S]\rK=5\rA=2\r"},
        WriteCase{"CrOnlyAddsAfterLastEntry", "[S]\rA=1\r\r[T]\r", "5", "[S]\rA=1\rK=5\r\r[T]\r"},
        WriteCase{"CrOnlyLastLineWithoutEnding", "[S]\rA=1", "5", "[S]\rA=1\rK=5\r"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\nK=1\n", "5", "\xEF\xBB\xBF[S]\nK=5\n"},
        WriteCase{"LineBreakCutsValue", "[S]\nK=1\n", "5\r\n[Evil]\nX=1", "[S]\nK=5\n"},
        WriteCase{"EmptyValue", "[S]\nK=1\n", "", "[S]\nK=\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& row) { return std::string(row.param.name); });

// RawValue looks names up without regard to case, as ReadValue does, but leaves the quotes on. A
// present key without text gives an empty string, while a missing key or section gives nullopt.
TEST(IniFileTest, RawValueKeepsQuotesAndTrimsBlanks) {
  const IniFile ini("[Device]\nAddress = \"127.0.0.1\" \nPort=\n");
  EXPECT_EQ(ini.RawValue("device", "address"), std::optional<std::string>("\"127.0.0.1\""));
  EXPECT_EQ(ini.RawValue("Device", "Port"), std::optional<std::string>(""));
  EXPECT_EQ(ini.RawValue("Device", "Missing"), std::nullopt);
  EXPECT_EQ(ini.RawValue("Other", "Address"), std::nullopt);
}

// ---- hostile text -----------------------------------------------------------------

// What the reader holds at its peak, beyond the text it was given, for a megabyte of
// short lines of one kind: a record per line would cost many times the line itself.
struct ShapeCase {
  const char* name;
  // Repeated to fill the text. It must not bring in a [Device] section, since the test counts on
  // Port being absent before its write.
  std::string line;
};

void PrintTo(const ShapeCase& row, std::ostream* out) { *out << row.name; }

class IniMemoryTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IniMemoryTest, HoldsLittleBeyondTheTextItself) {
  std::string text;
  // Stops at the first size of at least 1048576 bytes. "K=1\n" has 4 bytes and so makes 262144
  // lines; "\n" makes 1048576.
  while (text.size() < (std::size_t{1} << 20)) {
    text += GetParam().line;
  }
  // Taken before the text is moved from, after which its size could no longer be relied on.
  const std::size_t size = text.size();
  // The text's own buffer is already live here and so is part of the baseline. The peak has to be
  // reset after the text is built, or the larger buffers from its growth would count against the
  // reader.
  const std::size_t before = test::LiveHeapBytes();
  test::ResetHeapPeak();
  {
    // Moved, because a copy would put another whole text on the heap and use up a third of the
    // allowance. The block ends the object's life before the peak is read, which loses nothing:
    // the high-water mark stays.
    IniFile ini(std::move(text));
    EXPECT_EQ(IntegerOr(ini, "Device", "Port", 7), 7);
    // None of the shapes has this section, so the write has to add a header and an entry to the
    // full text. That puts the cost of growing the text under the bound too.
    ini.WriteString("Device", "Port", "8080");
    EXPECT_EQ(IntegerOr(ini, "Device", "Port", 7), 8080);
    EXPECT_GT(ini.Text().size(), size);
  }
  // Cannot wrap below zero, since the reset set the peak to the bytes live at that moment and it
  // only rises from there.
  const std::size_t extra = test::HeapPeak() - before;
  // For a text of 1 MiB this allows 3 MiB more. A record of 16 bytes for each one-byte blank line
  // would take 16 MiB and fail. The division in the message is on integers, so it rounds down.
  EXPECT_LE(extra, 3 * size) << extra / size << " bytes per byte of text";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IniMemoryTest,
    ::testing::Values(ShapeCase{"BlankLines", "\n"}, ShapeCase{"BlankCrlfLines", "\r\n"},
                      ShapeCase{"CommentLines", ";\n"}, ShapeCase{"Entries", "K=1\n"},
                      ShapeCase{"Sections", "[S]\n"}, ShapeCase{"Garbage", "x\n"}),
    [](const ::testing::TestParamInfo<ShapeCase>& row) { return std::string(row.param.name); });

TEST(IniFileTest, HugeLinesAreReadAndKeptWhole) {
  // Four MiB of opening brackets with no closing one are not a header, so [Device] goes on past
  // this line and the Address after it must still be found there.
  const std::string huge(4 << 20, '[');
  const std::string text = "[Device]\nPort=" + std::string(1 << 20, '9') + "\n" + huge +
                           "\nAddress=" + std::string(1 << 20, 'a') + "\n";
  IniFile ini(text);
  // The value is a MiB of nines, far outside 32 bits, so the integer parser must refuse it without
  // overflowing and leave the fallback.
  EXPECT_EQ(IntegerOr(ini, "Device", "Port", 7), 7);
  EXPECT_EQ(ini.ReadValue("Device", "Address").value_or("").size(), std::size_t{1} << 20);
  EXPECT_EQ(ini.Text(), text);
}

// Random texts from the bytes that matter to the reader: every one must come back
// byte for byte, and an entry written into it must read back, also after a reparse.
TEST(IniFileTest, RandomTextsRoundTripAndTakeWrites) {
  // sizeof takes the terminating NUL in as one more byte.
  static const char kBytes[] = "[]=;#\r\n \tSsKk5xX$\xEF\xBB\xBF";
  // The length is passed because a string built from the pointer alone would end at the NUL and
  // leave that byte out of the alphabet.
  const std::string alphabet(kBytes, sizeof kBytes);
  // A fixed seed gives the same texts on each run, so a failing round can be repeated. The
  // standard leaves the distributions' method open, so another standard library may draw other
  // texts.
  std::mt19937 random(20240601);
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 48);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) {
      text += alphabet[pick(random)];
    }
    // Every third round, 1000 of the 3000. The alphabet has 21 bytes, so the mark's three would
    // start a text by chance only about once in 21 * 21 * 21 = 9261.
    if (round % 3 == 0) {
      text = "\xEF\xBB\xBF" + text;  // give the mark a fair share
    }
    // Adds the text, with its control bytes escaped, to the message of any failure in this round.
    // The ASSERT checks below leave the test at the first failing round.
    SCOPED_TRACE(::testing::PrintToString(text));
    IniFile ini(text);
    ASSERT_EQ(ini.Text(), text);

    // The alphabet can spell a section S with a key K, so the entry may already exist. The old
    // value is kept for the failure message, as the write replaces it.
    const std::string before = ini.ReadValue("s", "k").value_or("<absent>");
    ini.WriteString("S", "K", "written");
    ASSERT_EQ(ini.ReadValue("s", "k"), std::optional<std::string>("written")) << "was: " << before;
    // The object could answer rightly from its own state while its text says something else.
    // Parsing that text afresh shows that the entry stands where a reader finds it, for instance
    // after a last line without an ending.
    const IniFile reparsed(ini.Text());
    ASSERT_EQ(reparsed.ReadValue("S", "K"), std::optional<std::string>("written"));
    ASSERT_EQ(reparsed.Text(), ini.Text());
  }
}

}  // namespace
}  // namespace pinwatch
