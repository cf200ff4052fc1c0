// The answer of a check in plain words, for the window: the eight inputs and their
// value, or what went wrong and what to do. The advice for each log line of a
// failed poll is the user guide's (README.txt, "Troubleshooting"), word for word,
// so that the window and the guide never disagree (a test holds them together).
#pragma once

#include <string>
#include <vector>

#include "settings_window/module_check.h"

namespace pinwatch::settings_window {

// One row of the guide's table by log line: a line that starts with `logStart`
// means `advice`.
struct LogAdvice {
  const char* logStart;
  const char* advice;
};

// The rows, the more specific of two that share a start first.
const std::vector<LogAdvice>& LogAdviceRows();

// The guide's advice for the plugin's log line `line`; empty when it has none.
std::string AdviceFor(const std::string& line);

// The whole answer, several lines joined by "\r\n".
std::string DescribeCheck(const CheckRequest& request, const CheckResult& result);

}  // namespace pinwatch::settings_window
