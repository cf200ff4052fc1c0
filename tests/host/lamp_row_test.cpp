// Tests of the variable decoding and the lamp row.
#include "host/lamp_row.h"

#include <gtest/gtest.h>

#include <ostream>

namespace pinwatch::host {
namespace {

// Follows a plugin variable on its way to the lamp row. The end of its name gives the kind, its
// text is read as a byte or a flag, the result goes into a LampState, and the state is rendered as
// one line of text. An empty optional means unknown at each of these steps. The ApplyVariable
// tests join the first steps: they carry one state through several calls and check the returned
// flag, which says whether the state changed.
struct ClassifyCase {
  const char* name;
  const char* variable;
  VariableKind expected;
};

// Rows print as their names in test listings.
void PrintTo(const ClassifyCase& row, std::ostream* out) { *out << row.name; }

class ClassifyVariableTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyVariableTest, RecognisesStateAndConnBySuffix) {
  EXPECT_EQ(ClassifyVariable(GetParam().variable), GetParam().expected);
}

// The match is case-sensitive, the suffix must stand at the very end, and something must come
// before it: "doorState" counts, but "State" alone does not.
const ClassifyCase kClassifyCases[] = {
    {"PluginState", "pinwatchState", VariableKind::kInputs},
    {"PluginConn", "pinwatchConn", VariableKind::kLink},
    {"RenamedModule", "doorState", VariableKind::kInputs},
    {"SuffixAlone", "State", VariableKind::kOther},
    {"ConnAlone", "Conn", VariableKind::kOther},
    {"LowerCaseSuffix", "pinwatchstate", VariableKind::kOther},
    {"SuffixInside", "pinwatchStateX", VariableKind::kOther},
    {"Unrelated", "callerId", VariableKind::kOther},
    {"Empty", "", VariableKind::kOther},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClassifyVariableTest, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct ByteCase {
  const char* name;
  const char* value;
  // Empty when the text is no byte. That differs from 0, which is a valid reading with every input
  // off.
  std::optional<std::uint8_t> expected;
};

// Rows print as their names in test listings.
void PrintTo(const ByteCase& row, std::ostream* out) { *out << row.name; }

class ParseInputByteTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ParseInputByteTest, ReadsDecimalByte) {
  EXPECT_EQ(ParseInputByte(GetParam().value), GetParam().expected);
}

// The text must be digits from start to end, with a value of at most 255. Unlike strtol, the
// parser skips no leading space and takes no sign, so " 5" and "-1" give nothing.
const ByteCase kByteCases[] = {
    {"Zero", "0", 0},
    {"Typical", "165", 165},
    {"Largest", "255", 255},
    {"TooLarge", "256", std::nullopt},
    {"FourDigits", "1000", std::nullopt},
    {"LeadingZeroAccepted", "007", 7},
    {"Negative", "-1", std::nullopt},
    {"Space", " 5", std::nullopt},
    {"Hex", "0x10", std::nullopt},
    {"Empty", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseInputByteTest, ::testing::ValuesIn(kByteCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ParseLinkFlagTest, AcceptsOnlyOneAndZero) {
  EXPECT_EQ(ParseLinkFlag("1"), std::optional<bool>(true));
  EXPECT_EQ(ParseLinkFlag("0"), std::optional<bool>(false));
  // "01" is refused here, although the byte parser accepts leading zeros.
  for (const char* other : {"", "2", "01", "true", " 1"}) {
    EXPECT_EQ(ParseLinkFlag(other), std::nullopt) << '"' << other << '"';
  }
}

struct RowCase {
  const char* name;
  LampState state;
  const char* unicode;
  const char* ascii;
};

// Rows print as their names in test listings.
void PrintTo(const RowCase& row, std::ostream* out) { *out << row.name; }

class RenderLampRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RenderLampRowTest, ShowsInputOneFirstAndTheLink) {
  // Input 1 is the highest bit: 0x80 lights the first lamp and 0x01 the last. 165 is 128 + 32 + 4
  // + 1, binary 10100101, so lamps 1, 3, 6 and 8 are lit. Both symbol sets render the same state,
  // which keeps their layouts equal.
  EXPECT_EQ(RenderLampRow(GetParam().state, kUnicodeLamps), GetParam().unicode);
  EXPECT_EQ(RenderLampRow(GetParam().state, kAsciiLamps), GetParam().ascii);
}

// clang-format off: one row per case reads better than one field per line.
const RowCase kRowCases[] = {
    {"Pattern165LinkUp",
     {165, true},
     "inputs 1 2 3 4 5 6 7 8  \u25cf \u25cb \u25cf \u25cb \u25cb \u25cf \u25cb \u25cf  link up",
     "inputs 1 2 3 4 5 6 7 8  # . # . . # . #  link up"},
    {"OnlyInputOne",
     {0x80, true},
     "inputs 1 2 3 4 5 6 7 8  \u25cf \u25cb \u25cb \u25cb \u25cb \u25cb \u25cb \u25cb  link up",
     "inputs 1 2 3 4 5 6 7 8  # . . . . . . .  link up"},
    {"OnlyInputEight",
     {0x01, false},
     "inputs 1 2 3 4 5 6 7 8  \u25cb \u25cb \u25cb \u25cb \u25cb \u25cb \u25cb \u25cf  link down",
     "inputs 1 2 3 4 5 6 7 8  . . . . . . . #  link down"},
    {"Unknown",
     {std::nullopt, std::nullopt},
     "inputs 1 2 3 4 5 6 7 8  - - - - - - - -  link unknown",
     "inputs 1 2 3 4 5 6 7 8  - - - - - - - -  link unknown"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, RenderLampRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ApplyVariableTest, FollowsThePluginsUpdatesAndReportsChanges) {
  // Both parts start out unknown, so the first value for each is a change.
  LampState state;
  EXPECT_TRUE(ApplySetVariable(state, "pinwatchState", "165"));
  EXPECT_TRUE(ApplySetVariable(state, "pinwatchConn", "1"));
  EXPECT_EQ(state, (LampState{165, true}));
  // A poll with the same inputs sets both again: no change on screen.
  EXPECT_FALSE(ApplySetVariable(state, "pinwatchState", "165"));
  EXPECT_FALSE(ApplySetVariable(state, "pinwatchConn", "1"));
  // A variable of another kind leaves the state alone and reports no change.
  EXPECT_FALSE(ApplySetVariable(state, "callerId", "42"));
  EXPECT_EQ(state, (LampState{165, true}));
  // The link-lost report: "0", then the state cleared.
  EXPECT_TRUE(ApplySetVariable(state, "pinwatchConn", "0"));
  // Clearing makes the inputs unknown, not 0, so the row shows dashes instead of eight dark lamps.
  // The link keeps its own value.
  EXPECT_TRUE(ApplyClearVariable(state, "pinwatchState"));
  EXPECT_EQ(state, (LampState{std::nullopt, false}));
  // The inputs are already unknown, so clearing them again changes nothing.
  EXPECT_FALSE(ApplyClearVariable(state, "pinwatchState"));
}

TEST(ApplyVariableTest, UnreadableValueMakesThatPartUnknown) {
  LampState state{0x0F, true};
  // 300 does not fit a byte. The old 0x0F is dropped, because keeping it would show inputs that
  // the plugin no longer reports; the link stays true.
  EXPECT_TRUE(ApplySetVariable(state, "pinwatchState", "300"));
  EXPECT_EQ(state, (LampState{std::nullopt, true}));
  EXPECT_TRUE(ApplySetVariable(state, "pinwatchConn", "yes"));
  EXPECT_EQ(state, (LampState{std::nullopt, std::nullopt}));
}

TEST(DisplayColumnsTest, CountsCodePointsNotBytes) {
  EXPECT_EQ(DisplayColumns(""), 0u);
  EXPECT_EQ(DisplayColumns("link up"), 7u);
  // Each lamp symbol takes three bytes in UTF-8, so this text is 7 bytes long but 3 columns wide.
  EXPECT_EQ(DisplayColumns("\u25cf \u25cb"), 3u);
  const LampState state{165, true};
  // In the ASCII row one byte is one column, so its size is the expected width: 48 here, while the
  // Unicode row holds 64 bytes, two more for each of its eight lamps.
  EXPECT_EQ(DisplayColumns(RenderLampRow(state, kUnicodeLamps)),
            RenderLampRow(state, kAsciiLamps).size());
}

}  // namespace
}  // namespace pinwatch::host
