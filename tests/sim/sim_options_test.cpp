// The command line of pe08-sim as CLI11 reads it: both spellings of a value, the
// one-line messages for mistakes, --version, and the fault-mode table.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace pinwatch::sim::testing {
namespace {

// One row of the table below. `args` leaves out the program name, `kind` is the outcome the parser
// must report, and `errorFragment` is compared only when that kind is kError, so the other rows
// leave it empty.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  ParseOutcome::Kind kind;
  // A substring of the message rather than the whole of it. The unknown-fault row relies on this:
  // its fragment stops after "refuse," and the rest of the mode list may change freely.
  const char* errorFragment;  // for kError
};

// Rows print as their names in test listings.
void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

class SimCommandLineCases : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(SimCommandLineCases, GiveTheirOutcomeAndOneLineMessage) {
  const CommandLineCase& c = GetParam();
  const ParseOutcome outcome = ParseCommandLine(c.args);
  // A wrong kind ends the row here, since the message checks below mean something only for the
  // expected kind.
  ASSERT_EQ(outcome.kind, c.kind) << outcome.error;
  if (c.kind == ParseOutcome::kError) {
    EXPECT_NE(outcome.error.find(c.errorFragment), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << "one line: " << outcome.error;
  }
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. Two rows fix rules that are easy to break: --help wins even after the bad value
// 'abc', and a separate value is simply the next word, so `--port --log` complains about '--log'
// instead of a missing value.
const CommandLineCase kCommandLineCases[] = {
    {"PortSeparate", {"--port", "8080"}, ParseOutcome::kRun, ""},
    {"PortWithEquals", {"--port=8080"}, ParseOutcome::kRun, ""},
    {"Help", {"--help"}, ParseOutcome::kHelp, ""},
    {"ShortHelp", {"-h"}, ParseOutcome::kHelp, ""},
    {"HelpAfterABadValue", {"--port", "abc", "--help"}, ParseOutcome::kHelp, ""},
    {"Version", {"--version"}, ParseOutcome::kVersion, ""},
    {"PortNotANumber",
     {"--port", "abc"},
     ParseOutcome::kError,
     "--port wants a number from 0 to 65535, not 'abc'"},
    {"PortWithEqualsTooBig",
     {"--port=65536"},
     ParseOutcome::kError,
     "--port wants a number from 0 to 65535, not '65536'"},
    {"PortWithEqualsEmpty", {"--port="}, ParseOutcome::kError, "--port needs a value"},
    {"ValueMissingAtTheEnd", {"--log", "--inputs"}, ParseOutcome::kError, "--inputs needs a value"},
    {"ValueIsTheNextWordEvenAnOption",
     {"--port", "--log"},
     ParseOutcome::kError,
     "--port wants a number from 0 to 65535, not '--log'"},
    {"StepNotANumber",
     {"--walk", "--step-ms=fast"},
     ParseOutcome::kError,
     "--step-ms wants milliseconds from 1 to 3600000, not 'fast'"},
    {"DripTooLong",
     {"--drip-ms", "3600001"},
     ParseOutcome::kError,
     "--drip-ms wants milliseconds from 1 to 3600000, not '3600001'"},
    {"UnknownOption", {"--verbose"}, ParseOutcome::kError, "unknown option --verbose"},
    {"UnknownOptionWithEquals",
     {"--colour=always"},
     ParseOutcome::kError,
     "unknown option --colour"},
    {"UnknownShortOption", {"-p", "80"}, ParseOutcome::kError, "unknown option -p"},
    {"StrayArgument", {"8080"}, ParseOutcome::kError, "unexpected argument \"8080\""},
    {"UnknownFaultNamesTheModes",
     {"--fault=flaky"},
     ParseOutcome::kError,
     "unknown fault mode 'flaky' (one of none, refuse,"},
    {"EmptyPortFile", {"--port-file="}, ParseOutcome::kError, "--port-file needs a value"},
    {"NotLoopback", {"--bind=10.0.0.1"}, ParseOutcome::kError, "only a loopback address"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SimCommandLineCases, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimCommandLineValues, EqualsFormReadsLikeTheSeparateForm) {
  const ParseOutcome separate =
      ParseCommandLine({"--port", "8080", "--bind", "::1", "--port-file", "/tmp/p", "--inputs",
                        "11000000", "--step-ms", "20", "--fault", "drip", "--drip-ms", "7"});
  // The same options in the same order as above. Each value differs from the default, so an option
  // that one spelling dropped would show up as a difference between the two results.
  const ParseOutcome joined =
      ParseCommandLine({"--port=8080", "--bind=::1", "--port-file=/tmp/p", "--inputs=11000000",
                        "--step-ms=20", "--fault=drip", "--drip-ms=7"});
  ASSERT_EQ(separate.kind, ParseOutcome::kRun) << separate.error;
  ASSERT_EQ(joined.kind, ParseOutcome::kRun) << joined.error;
  const SimOptions& a = separate.options;
  const SimOptions& b = joined.options;
  // Pins one field to a fixed number; the comparisons that follow only set the two spellings
  // against each other.
  EXPECT_EQ(b.port, 8080);
  EXPECT_EQ(b.port, a.port);
  EXPECT_EQ(b.bindText, a.bindText);
  EXPECT_EQ(b.bind.family, a.bind.family);
  EXPECT_EQ(b.portFile, a.portFile);
  EXPECT_EQ(b.inputs, a.inputs);
  EXPECT_EQ(b.stepMs, a.stepMs);
  EXPECT_EQ(b.fault, a.fault);
  EXPECT_EQ(b.dripMs, a.dripMs);
}

// The repeat mixes both spellings on purpose: `--port 1` followed by `--port=2` gives 2. For the
// inputs the later 00000001 replaces 11111111, so the result is 0x01 and not a combination of the
// two.
TEST(SimCommandLineValues, LastOfARepeatedOptionCounts) {
  const ParseOutcome outcome =
      ParseCommandLine({"--port", "1", "--port=2", "--inputs", "11111111", "--inputs", "00000001"});
  ASSERT_EQ(outcome.kind, ParseOutcome::kRun) << outcome.error;
  EXPECT_EQ(outcome.options.port, 2);
  EXPECT_EQ(outcome.options.inputs, 0x01);
}

TEST(SimCommandLineValues, VersionIsOneLineOfNameAndDottedVersion) {
  const std::string text = VersionText();
  EXPECT_TRUE(std::regex_match(text, std::regex("pe08-sim [0-9]+(\\.[0-9]+){3}\n"))) << text;
  // The newline and two blanks in front demand an option row of its own, not a mention inside
  // other text.
  EXPECT_NE(UsageText().find("\n  --version "), std::string::npos) << "not in --help";
}

// Every row of the fault-mode table is reachable by its name, shown in the help,
// and unique: a new mode needs only its row.
TEST(SimFaultModeTable, EveryNameParsesRoundTripsAndIsInTheHelp) {
  const std::vector<std::string> names = FaultModeNames();
  // Must come before front(), which is undefined on an empty vector.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "none");
  std::set<FaultMode> modes;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const ParseOutcome outcome = ParseCommandLine({"--fault", name});
    ASSERT_EQ(outcome.kind, ParseOutcome::kRun) << outcome.error;
    EXPECT_EQ(FaultModeName(outcome.options.fault), name);
    // insert() reports false in `second` when the mode is already in the set, which happens if two
    // names parse to the same mode.
    EXPECT_TRUE(modes.insert(outcome.options.fault).second) << "two names for one mode";
    // The blank after the name makes it match as a whole word: "reset" is not satisfied by the row
    // for "reset-in-digits".
    EXPECT_NE(UsageText().find("\n      " + name + " "), std::string::npos) << "not in --help";
  }
}

}  // namespace
}  // namespace pinwatch::sim::testing
