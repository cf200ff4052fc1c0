// The wording of a check's answer.
#include "settings_window/check_report.h"

#include <string>
#include <vector>

namespace pinwatch::settings_window {

// Turns the result of a check into the text for the window. DescribeCheck chooses the wording by
// the kind of result and passes a logged failure line to AdviceFor, which walks this table from
// the top and takes the first row whose start matches. Row order is therefore part of the logic:
// the general "Connection failed, WSA error" has to stay below the numbered rows, or it would take
// their lines. The table is built on the first call and lives until the program ends, so the
// returned reference stays valid between calls.
const std::vector<LogAdvice>& LogAdviceRows() {
  static const std::vector<LogAdvice> rows = {
      {"Connection failed, WSA error 10060",
       "No answer within 3 s: wrong Address, module off or unplugged, or a firewall drops the "
       "traffic."},
      {"Connection failed, WSA error 10061",
       "Refused: a device answers at Address but nothing listens on Port. Check Port, and that "
       "Address is the module."},
      {"Connection failed, WSA error 10051",
       "Network unreachable: the PC has no route to Address (network cable or Wi-Fi down, "
       "another subnet without a gateway, VPN)."},
      {"Connection failed, WSA error 10065",
       "Host unreachable: nothing answers at Address on the local network. Check Address and the "
       "module's network setup."},
      {"Connection failed, WSA error",
       "Another Winsock error: Microsoft's list \"Windows Sockets Error Codes\" (search for that "
       "title on learn.microsoft.com) explains every number."},
      {"Failed to resolve host address, WSA error 11001",
       "Address is no dotted address, and the name server says no such name exists. A misspelt "
       "name, or a dotted address with something after it (a comment such as \"; office\", see "
       "\"Settings\"): the whole text is looked up as a name."},
      {"Failed to resolve host address, WSA error 11002",
       "The name lookup failed for another reason: the name server did not answer within 3 s, or "
       "it answered at once with a failure (it refuses the query, or cannot reach the name's own "
       "server), which takes a few milliseconds. Use the dotted address."},
      {"Could not send the request to the Server",
       "The connection broke right after it was made. Usually passing; if it stays, restart the "
       "module."},
      {"RX: no reply within",
       "The module accepted but sent nothing. Is Address really the PE-0-8? Restart the module if "
       "it persists."},
      {"RX: connection closed without a reply",
       "The module closed at once without an answer: it may be busy with another client, or it "
       "is another device."},
      {"RX: <in> state not found",
       "A whole answer came but held no input states: Address or Port point at another web server. "
       "Compare with /stat.php in a browser."},
      {"RX: reply still incomplete after 5 s",
       "The module was still sending after 5 s and had not reached the inputs: a slow or "
       "overloaded module, or a very slow link. That poll sets nothing. Restart the module if it "
       "persists."},
      {"RX: reply stalled for 3 s",
       "The module began to answer, then sent nothing for 3 s before the inputs."},
      {"RX: reply ended inside the <in> digits",
       "The answer broke off in the middle of the inputs (a flaky link, the module restarting)."},
      {"Failed to create socket",
       "Windows refused the plugin a network connection (out of resources, or security "
       "software). Restart the host, then Windows."},
      {"WSAStartup failed",
       "Windows refused the plugin a network connection (out of resources, or security "
       "software). Restart the host, then Windows."},
      {"Internal error in",
       "The plugin caught an error of its own; the host keeps running. Please report it with the "
       "log."},
  };
  return rows;
}

// Matches at the start of the line only and with exact case, so a line that still carries a prefix
// finds no row. "Connection failed, WSA error 10054" passes the four numbered rows and gets the
// general Winsock advice.
std::string AdviceFor(const std::string& line) {
  for (const LogAdvice& row : LogAdviceRows()) {
    // compare() clips to the length of the line, so a line shorter than the row's start is unequal
    // rather than an error, and an empty line matches no row.
    if (line.compare(0, std::string(row.logStart).size(), row.logStart) == 0) {
      return row.advice;
    }
  }
  return std::string();
}

namespace {

std::string Where(const CheckRequest& request) {
  return request.address + " port " + std::to_string(request.port);
}

// Only the low eight bits count. For 161 (binary 10100001) inputs 1, 3 and 8 read "=on" and the
// other five "=off".
std::string InputsText(int state) {
  std::string text = "Inputs 1 to 8:";
  for (int input = 1; input <= 8; ++input) {
    // Input 1 is the highest bit.
    const bool on = (state & (0x80 >> (input - 1))) != 0;
    text += "  " + std::to_string(input) + (on ? "=on" : "=off");
  }
  return text;
}

}  // namespace

std::string DescribeCheck(const CheckRequest& request, const CheckResult& result) {
  using Kind = CheckResult::Kind;
  switch (result.kind) {
    // The value is shown twice, as single inputs and as the decimal number, so the two can be
    // compared with the host's variable. Without a variable name a general wording takes its
    // place.
    case Kind::kAnswered:
      return "The module at " + Where(request) + " answered.\r\n" + InputsText(result.state) +
             "\r\nValue: " + std::to_string(result.state) + " (what the host sees in " +
             (result.stateVariable.empty() ? std::string("the State variable")
                                           : result.stateVariable) +
             ")";
    // The logged line is quoted without a test for empty, so this kind relies on failureLine being
    // filled. A line that no row covers still gets a pointer to the README.
    case Kind::kFailed: {
      std::string text =
          "No inputs from " + Where(request) + ".\r\nThe plugin logged: " + result.failureLine;
      const std::string advice = AdviceFor(result.failureLine);
      text += "\r\n" +
              (advice.empty() ? std::string("See \"Troubleshooting\" in README.txt.") : advice);
      return text;
    }
    // Here the log line is optional: it is quoted only when there is one, and advice follows only
    // when a row matches. There is no README pointer as for kFailed; the text then ends with the
    // problem or the quoted line.
    case Kind::kNoPoll: {
      std::string text = "No answer from " + Where(request) + ". " + result.problem;
      if (!result.failureLine.empty()) {
        text += "\r\nThe plugin logged: " + result.failureLine;
        const std::string advice = AdviceFor(result.failureLine);
        if (!advice.empty()) {
          text += "\r\n" + advice;
        }
      }
      return text;
    }
    // Nothing is added, neither address nor advice, so problem has to make sense to the user by
    // itself.
    case Kind::kNotLoaded:
      return result.problem;
    case Kind::kCancelled:
      return "Check stopped; nothing was polled to the end.";
  }
  // Reached only when kind holds a value that no case names. The switch has no default, which lets
  // compilers warn about an enumerator left out of it.
  return std::string();
}

}  // namespace pinwatch::settings_window
