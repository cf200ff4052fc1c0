// FailureHint: what a poll's failure line means, in a few words and with what to
// check, for the harness's summary of a run.
#pragma once

#include <string>
#include <string_view>

namespace pinwatch::host {

// `message` is the plugin's line that ended a poll without a state, without the log
// prefix and line ends ("Connection failed, WSA error 10061"); empty when the poll
// ended with no line. `target` is the poll's "address:port". The result names the
// reason as logged, then its meaning ("WSA error 10061, nothing listens on
// 127.0.0.1:1, check Port"). Winsock codes and the Linux build's errno and resolver
// codes are both known.
std::string FailureHint(std::string_view message, std::string_view target);

}  // namespace pinwatch::host
