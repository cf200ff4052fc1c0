// The words of a check's answer: the guide's advice for each log line, and the
// eight inputs read in the right order.
#include "settings_window/check_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace pinwatch::settings_window {
namespace {

// The right-hand column of the guide's table "By log line", its rows joined by
// single blanks, as one text.
std::string GuideAdviceColumn() {
  // PINWATCH_USER_GUIDE is a path the build supplies as a macro. If the file cannot be opened, the
  // first getline fails, the column stays empty and the ASSERT in the test below reports it.
  std::ifstream guide(PINWATCH_USER_GUIDE);
  std::string line;
  std::string column;
  bool inTable = false;
  while (std::getline(guide, line)) {
    // getline takes off only the \n, so a guide with CRLF line ends leaves a \r here.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // heading row itself adds no words.
    if (line.rfind("  Log line ", 0) == 0) {
      inTable = true;
      continue;
    }
    // This text ends the table only once the table has begun; the same words earlier in the guide
    // do not stop the reading.
    if (inTable && line.rfind("By pinwatch-host message", 0) == 0) {
      break;
    }
    // The column starts where "Meaning, and what to do" does in the heading.
    constexpr std::size_t kColumn = 38;
    // A line of 38 characters or fewer has nothing in the right-hand column, and substr would
    // throw for a start beyond the end of the line.
    if (inTable && line.size() > kColumn) {
      std::istringstream words(line.substr(kColumn));
      std::string word;
      while (words >> word) {
        // Joining word by word removes the guide's line wraps and padding, so an advice spread
        // over several table lines is still found as one string.
        column += (column.empty() ? "" : " ") + word;
      }
    }
  }
  return column;
}

TEST(CheckReport, EveryAdviceIsTheGuidesWordForWord) {
  const std::string column = GuideAdviceColumn();
  // Without this stop, a moved or renamed table would fail once for each advice row instead of
  // once with the cause.
  ASSERT_NE(column.find("Refused: a device answers at Address"), std::string::npos)
      << "the guide's table was not found: " << column.substr(0, 200);
  for (const LogAdvice& row : LogAdviceRows()) {
    EXPECT_NE(column.find(row.advice), std::string::npos)
        << row.logStart << ": \"" << row.advice << "\" is not in the guide";
  }
}

// The name becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores.
struct AdviceCase {
  const char* name;
  const char* line;
  const char* adviceStart;  // empty: no advice
};

// GoogleTest finds this overload through the namespace of AdviceCase and prints the name in place
// of the struct's raw bytes.
void PrintTo(const AdviceCase& row, std::ostream* out) { *out << row.name; }

class AdviceForTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(AdviceForTest, PicksTheRowOfTheLine) {
  const std::string advice = AdviceFor(GetParam().line);
  EXPECT_EQ(advice.substr(0, std::string(GetParam().adviceStart).size()), GetParam().adviceStart)
      << advice;
  // For the case without advice the comparison above cuts the text to zero characters and so
  // matches whatever came back. This line is what proves that the advice is empty.
  EXPECT_EQ(advice.empty(), std::string(GetParam().adviceStart).empty()) << advice;
}

INSTANTIATE_TEST_SUITE_P(
    LogLines, AdviceForTest,
    ::testing::Values(
        AdviceCase{"Refused", "Connection failed, WSA error 10061", "Refused: a device answers"},
        AdviceCase{"TimedOut", "Connection failed, WSA error 10060", "No answer within 3 s"},
        AdviceCase{"OtherWinsockError", "Connection failed, WSA error 10013",
                   "Another Winsock error"},
        AdviceCase{"UnknownName", "Failed to resolve host address, WSA error 11001",
                   "Address is no dotted address"},
        AdviceCase{"Silent", "RX: no reply within 3 s", "The module accepted but sent nothing"},
        AdviceCase{"NoTag", "RX: <in> state not found", "A whole answer came but held no input"},
        AdviceCase{"CutByTheBound", "RX: reply still incomplete after 5 s, no <in> state in it",
                   "The module was still sending after 5 s"},
        AdviceCase{"CutDigits", "RX: reply ended inside the <in> digits, no state",
                   "The answer broke off"},
        AdviceCase{"NoFailure", "Value: 210", ""}),
    [](const ::testing::TestParamInfo<AdviceCase>& row) { return std::string(row.param.name); });

struct InputsCase {
  const char* name;
  int state;
  const char* inputs;
};

void PrintTo(const InputsCase& row, std::ostream* out) { *out << row.name; }

class AnsweredCheckTest : public ::testing::TestWithParam<InputsCase> {};

// Input 1 is bit 7 and input 8 is bit 0. For 210 = 128 + 64 + 16 + 2, inputs 1, 2, 4 and 7 are on.
TEST_P(AnsweredCheckTest, ShowsTheEightInputsWithInputOneAsTheHighestBit) {
  CheckResult result;
  result.kind = CheckResult::Kind::kAnswered;
  result.state = GetParam().state;
  result.stateVariable = "gateState";
  const std::string text = DescribeCheck({"Gate.dll", "127.0.0.1", 8080, 10000}, result);
  EXPECT_EQ(text, std::string("The module at 127.0.0.1 port 8080 answered.\r\nInputs 1 to 8:  ") +
                      GetParam().inputs + "\r\nValue: " + std::to_string(GetParam().state) +
                      " (what the host sees in gateState)");
}

INSTANTIATE_TEST_SUITE_P(
    States, AnsweredCheckTest,
    ::testing::Values(
        InputsCase{"FirstOnly", 128, "1=on  2=off  3=off  4=off  5=off  6=off  7=off  8=off"},
        InputsCase{"LastOnly", 1, "1=off  2=off  3=off  4=off  5=off  6=off  7=off  8=on"},
        InputsCase{"Mixed", 210, "1=on  2=on  3=off  4=on  5=off  6=off  7=on  8=off"}),
    [](const ::testing::TestParamInfo<InputsCase>& row) { return std::string(row.param.name); });

// The one failure line is used twice: quoted as logged, and as the key to the advice that follows.
// The whole text is compared, with its \r\n breaks.
TEST(CheckReport, FailedCheckNamesTheLineAndTheAdvice) {
  CheckResult result;
  result.kind = CheckResult::Kind::kFailed;
  result.failureLine = "Connection failed, WSA error 10061";
  EXPECT_EQ(DescribeCheck({"Pinwatch.dll", "127.0.0.1", 1, 10000}, result),
            "No inputs from 127.0.0.1 port 1.\r\nThe plugin logged: Connection failed, WSA error "
            "10061\r\nRefused: a device answers at Address but nothing listens on Port. Check "
            "Port, and that Address is the module.");
}

}  // namespace
}  // namespace pinwatch::settings_window
