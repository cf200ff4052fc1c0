// Tests of the harness's command line.
#include "host/arguments.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>

namespace pinwatch::host {
namespace {

using std::chrono::milliseconds;
using Outcome = ParsedArguments::Outcome;

// One command line and what must come of it. The path, the run time and the lamp flag are compared
// only for kRun, so the values in help, version and usage error rows are mere fillers.
struct ArgumentsCase {
  const char* name;
  // Holds the words after the program name, which is not part of the list.
  std::vector<std::string> args;
  Outcome outcome;
  std::string pluginPath;
  // No value means that --seconds was not given, which is not the same as --seconds 0, a run time
  // of 0 ms.
  std::optional<milliseconds> runFor;
  bool quietLamps;
  // A usage error row needs some text here, because an empty fragment is found in every message
  // and would check nothing.
  const char* errorFragment;  // for usage errors
};

// Rows print as their names in test listings.
void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.name; }

class ParseArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

// The rows fix the order rules: options may stand before or after the plugin, a repeated --seconds
// replaces the earlier one, and after "--" a word with a leading dash is a path. --seconds takes
// the next word as its value even if that looks like an option, so "--seconds --quiet-lamps" is a
// bad number and not a missing value. --help and --version win over a plugin named with them.
TEST_P(ParseArgumentsTest, GivesOutcomeOptionsAndMessage) {
  const ArgumentsCase& c = GetParam();
  const ParsedArguments parsed = ParseArguments(c.args);
  // Stops at a wrong outcome, since the checks below would then compare fields that belong to
  // another one; the parser's own message is printed to show why.
  ASSERT_EQ(parsed.outcome, c.outcome) << parsed.error;
  if (c.outcome == Outcome::kRun) {
    EXPECT_EQ(parsed.options.pluginPath, c.pluginPath);
    // Compares two optionals: equal if both are empty or both hold the same time, so a missing
    // limit never passes for 0 ms.
    EXPECT_EQ(parsed.options.runFor, c.runFor);
    EXPECT_EQ(parsed.options.quietLamps, c.quietLamps);
  }
  if (c.outcome == Outcome::kUsageError) {
    // Only a part of the message is looked for, so most of the wording can change without touching
    // the rows.
    EXPECT_NE(parsed.error.find(c.errorFragment), std::string::npos) << parsed.error;
    // The message must stay a single line, without even a line break at its end.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line: " << parsed.error;
  }
}

// clang-format off: one row per case reads better than one field per line.
const ArgumentsCase kArgumentsCases[] = {
    {"PluginOnly", {"Pinwatch.dll"}, Outcome::kRun, "Pinwatch.dll", std::nullopt, false, ""},
    {"SecondsAfterPlugin",
     {"p.so", "--seconds", "12"},
     Outcome::kRun,
     "p.so",
     milliseconds(12000),
     false,
     ""},
    {"OptionsBeforePlugin",
     {"--quiet-lamps", "--seconds", "3", "x/p.so"},
     Outcome::kRun,
     "x/p.so",
     milliseconds(3000),
     true,
     ""},
    {"SecondsWithEquals",
     {"p.so", "--seconds=0.25"},
     Outcome::kRun,
     "p.so",
     milliseconds(250),
     false,
     ""},
    {"ZeroSeconds", {"p.so", "--seconds", "0"}, Outcome::kRun, "p.so", milliseconds(0), false, ""},
    {"LastSecondsCounts",
     {"p.so", "--seconds", "5", "--seconds", "1"},
     Outcome::kRun,
     "p.so",
     milliseconds(1000),
     false,
     ""},
    {"SecondsWithEqualsBeforePlugin",
     {"--seconds=2", "p.so"},
     Outcome::kRun,
     "p.so",
     milliseconds(2000),
     false,
     ""},
    {"DoubleDashEndsOptions", {"--", "-odd.so"}, Outcome::kRun, "-odd.so", std::nullopt, false, ""},
    {"SlashIsAPathNotAnOption", {"/seconds"}, Outcome::kRun, "/seconds", std::nullopt, false, ""},
    {"Help", {"p.so", "--help"}, Outcome::kHelp, "", std::nullopt, false, ""},
    {"Version", {"--version"}, Outcome::kVersion, "", std::nullopt, false, ""},
    {"VersionWithPlugin", {"p.so", "--version"}, Outcome::kVersion, "", std::nullopt, false, ""},
    {"ShortHelp", {"-h"}, Outcome::kHelp, "", std::nullopt, false, ""},
    {"Nothing", {}, Outcome::kUsageError, "", std::nullopt, false, "no plugin file"},
    {"OnlyOptions",
     {"--quiet-lamps"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "no plugin file"},
    {"SecondsWithoutValue",
     {"p.so", "--seconds"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "--seconds needs a value"},
    {"SecondsTakesTheNextWordAsItsValue",
     {"p.so", "--seconds", "--quiet-lamps"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "not \"--quiet-lamps\""},
    {"SecondsNotANumber",
     {"p.so", "--seconds", "ten"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "\"ten\""},
    {"NegativeSeconds",
     {"p.so", "--seconds", "-1"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "\"-1\""},
    {"EmptySecondsWithEquals",
     {"p.so", "--seconds="},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "--seconds needs a value"},
    {"SecondsNotANumberWithEquals",
     {"p.so", "--seconds=5s"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "--seconds takes a number from 0 to 10000000 (up to 3 decimals), not \"5s\""},
    {"UnknownOption",
     {"p.so", "--verbose"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "unknown option --verbose"},
    {"UnknownShortOptionBeforeItsValue",
     {"p.so", "-x", "3"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "unknown option -x"},
    {"UnknownOptionWithEquals",
     {"--colour=always", "p.so"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "unknown option --colour=always"},
    {"TwoPlugins",
     {"a.so", "b.so"},
     Outcome::kUsageError,
     "",
     std::nullopt,
     false,
     "only one plugin"},
    {"EmptyPluginPath", {""}, Outcome::kUsageError, "", std::nullopt, false, "empty"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ParseArgumentsTest, ::testing::ValuesIn(kArgumentsCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A text and the time it stands for; no value means that the text must be refused.
struct SecondsCase {
  const char* name;
  const char* text;
  std::optional<milliseconds> expected;
};

// Rows print as their names in test listings.
void PrintTo(const SecondsCase& row, std::ostream* out) { *out << row.name; }

class ParseSecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(ParseSecondsTest, ReadsWholeAndDecimalSeconds) {
  // Accepted and refused texts share this one check, because an empty result equals only an empty
  // expectation.
  EXPECT_EQ(ParseSeconds(GetParam().text), GetParam().expected);
}

// The result is exact to the millisecond: "1.5" gives 1500 and "0.005" gives 5, while a fourth
// decimal is refused and not rounded. The upper limit of 10000000 seconds is itself allowed, but
// one millisecond more is not; in milliseconds it exceeds 32 bits, hence the LL. A dot needs
// digits on both sides, and a sign, a blank or a unit makes the whole text invalid, so no leading
// number is picked out of "3s".
const SecondsCase kSecondsCases[] = {
    {"Whole", "10", milliseconds(10000)},
    {"OneDecimal", "1.5", milliseconds(1500)},
    {"ThreeDecimals", "0.005", milliseconds(5)},
    {"LeadingZeros", "007", milliseconds(7000)},
    {"Largest", "10000000", milliseconds(10'000'000'000LL)},
    {"AboveLargest", "10000000.001", std::nullopt},
    {"FarAboveLargest", "99999999", std::nullopt},
    {"FourDecimals", "1.2345", std::nullopt},
    {"TrailingDot", "3.", std::nullopt},
    {"LeadingDot", ".5", std::nullopt},
    {"Empty", "", std::nullopt},
    {"Sign", "+3", std::nullopt},
    {"Space", "3 ", std::nullopt},
    {"TwoDots", "1.2.3", std::nullopt},
    {"Unit", "3s", std::nullopt},
};

// The prefix is the same as for the command line cases above; the suite's name keeps the two sets
// of tests apart. Row names must be unique within their own table and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ParseSecondsTest, ::testing::ValuesIn(kSecondsCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(UsageTextTest, NamesProgramAndEveryOption) {
  const std::string text = UsageText("pinwatch-host");
  // Searching backwards from position 0 can match only at the very start, so this tests how the
  // text begins.
  EXPECT_EQ(text.rfind("usage: pinwatch-host PLUGIN", 0), 0u) << text;
  // Ctrl-C is no option, but the text has to mention it as well. "--seconds N" includes the
  // placeholder for the value, so naming the bare option would not be enough.
  for (const char* option : {"--seconds N", "--quiet-lamps", "--version", "--help", "Ctrl-C"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(VersionTextTest, IsOneLineOfNameAndDottedVersion) {
  const std::string text = VersionText("pinwatch-host");
  EXPECT_TRUE(std::regex_match(text, std::regex("pinwatch-host [0-9]+(\\.[0-9]+){3}\n"))) << text;
}

}  // namespace
}  // namespace pinwatch::host
