// The per-input variables' checks: the calls they look at, and the entry's table.
#include "support/input_variables_checks.h"

#include <regex>

namespace pinwatch::test {

std::vector<std::string> InputAndLinkCalls(const std::vector<std::string>& calls) {
  std::vector<std::string> seen;
  // Measured times differ from run to run, so "after 2.1 s of silence" becomes "after N s of
  // silence" and can be compared as fixed text.
  const std::regex seconds("[0-9]+\\.[0-9] s");
  for (const std::string& call : calls) {
    // rfind from position 0 tests for a prefix only, so a log line that merely contains "set " is
    // not taken for a call.
    if (call.rfind("set ", 0) == 0 || call.rfind("clear ", 0) == 0) {
      seen.push_back(call);
    } else if (call.find("> Value:") != std::string::npos ||
               call.find("> Link ") != std::string::npos) {
      seen.push_back(std::regex_replace(call.substr(0, call.find('\n')), seconds, "N s"));
    }
  }
  return seen;
}

std::vector<std::string> InputSets(const std::string& digits) {
  std::vector<std::string> sets;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Variables count from 1 while the string counts from 0: for "11010010" the third digit gives
    // "set pinwatchIn3=0".
    sets.push_back("set pinwatchIn" + std::to_string(i + 1) + "=" + digits[i]);
  }
  return sets;
}

std::vector<std::string> AnsweredPollCalls(const std::string& prefix, bool inputsSet) {
  // The order matters, as the checks compare sequences: state, its log line, the connection, then
  // the inputs.
  std::vector<std::string> calls = {"set pinwatchState=210", "log " + prefix + "Value: 210",
                                    "set pinwatchConn=1"};
  if (inputsSet) {
    for (const std::string& set : InputSets("11010010")) {
      calls.push_back(set);
    }
  }
  return calls;
}

std::vector<std::string> InputClears() {
  std::vector<std::string> clears;
  for (int input = 1; input <= 8; ++input) {
    clears.push_back("clear pinwatchIn" + std::to_string(input));
  }
  return clears;
}

void PrintTo(const InputVariablesCase& row, std::ostream* out) { *out << row.name; }

// Numbers out of range go to the nearer bound (2 to 1, -1 to 0), a word falls back to 0, and the
// corrected value is what gets saved. An absent entry stays absent. The extern declaration in the
// header gives this const array the external linkage that other files need.
const InputVariablesCase kInputVariablesCases[6] = {
    {"Absent", "", "", false, ""},
    {"Off", "InputVariables=0", "", false, "InputVariables=0"},
    {"On", "InputVariables=1", "", true, "InputVariables=1"},
    {"TwoIsOne", "InputVariables=2",
     "Settings: InputVariables \"2\" is not between 0 and 1, using 1", true, "InputVariables=1"},
    {"NegativeIsOff", "InputVariables=-1",
     "Settings: InputVariables \"-1\" is not between 0 and 1, using 0", false, "InputVariables=0"},
    {"WordIsOff", "InputVariables=on", "Settings: InputVariables \"on\" is not a number, using 0",
     false, "InputVariables=0"},
};

}  // namespace pinwatch::test
