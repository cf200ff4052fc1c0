// FailureHint: every failure line of a poll, with the Windows and the Linux codes.
#include "host/failure_hint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pinwatch::host {
namespace {

// Each row gives FailureHint a logged failure line and the polled target and expects one exact
// hint back. A line that carries a socket error loses its opening words and keeps "WSA error" with
// the number, while the other recognised lines are kept whole; the reason and the advice follow
// after commas. Windows and Linux numbers for the same failure stand in neighbouring rows and must
// lead to the same advice.
struct HintCase {
  const char* name;
  const char* message;
  const char* target;
  const char* hint;
};

// GoogleTest finds this overload through the row's namespace and prints the row's name when a case
// fails.
void PrintTo(const HintCase& row, std::ostream* out) { *out << row.name; }

class FailureHintTest : public ::testing::TestWithParam<HintCase> {};

// The whole hint is compared, so a change of wording, spacing or punctuation in FailureHint has to
// be made in the table as well.
TEST_P(FailureHintTest, NamesTheReasonThenWhatToCheck) {
  const HintCase& c = GetParam();
  EXPECT_EQ(FailureHint(c.message, c.target), c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FailureHintTest,
    ::testing::Values(
        HintCase{"Refused", "Connection failed, WSA error 10061", "127.0.0.1:1",
                 "WSA error 10061, nothing listens on 127.0.0.1:1, check Port"},
        HintCase{"RefusedOnLinux", "Connection failed, WSA error 111", "127.0.0.1:1",
                 "WSA error 111, nothing listens on 127.0.0.1:1, check Port"},
        HintCase{"TimedOut", "Connection failed, WSA error 10060", "10.0.0.9:80",
                 "WSA error 10060, no answer from 10.0.0.9 within 3 s, check Address (module "
                 "off, or a firewall)"},
        HintCase{"TimedOutOnLinux", "Connection failed, WSA error 110", "10.0.0.9:80",
                 "WSA error 110, no answer from 10.0.0.9 within 3 s, check Address (module "
                 "off, or a firewall)"},
        HintCase{"NetworkUnreachable", "Connection failed, WSA error 10051", "10.0.0.9:80",
                 "WSA error 10051, no route to 10.0.0.9, check the network"},
        HintCase{"HostUnreachableOnLinux", "Connection failed, WSA error 113", "10.0.0.9:80",
                 "WSA error 113, nothing answers at 10.0.0.9, check Address"},
        HintCase{"OtherConnectError", "Connection failed, WSA error 10013", "127.0.0.1:80",
                 "WSA error 10013, see \"Windows Sockets Error Codes\""},
        HintCase{"UnknownName", "Failed to resolve host address, WSA error 11001",
                 "127.0.0.1 ; office:80",
                 "WSA error 11001, no name server knows \"127.0.0.1 ; office\", check Address "
                 "(no text after it)"},
        HintCase{"UnknownNameOnLinux", "Failed to resolve host address, WSA error 2",
                 "pe08.invalid:80",
                 "WSA error 2, no name server knows \"pe08.invalid\", check Address (no text "
                 "after it)"},
        HintCase{"NameServerFailed", "Failed to resolve host address, WSA error 11002",
                 "pe08.lan:80",
                 "WSA error 11002, the name server failed or did not answer for \"pe08.lan\", "
                 "use the dotted address"},
        HintCase{"NameServerFailedOnLinux", "Failed to resolve host address, WSA error 3",
                 "pe08.lan:80",
                 "WSA error 3, the name server failed or did not answer for \"pe08.lan\", use "
                 "the dotted address"},
        HintCase{"SilentModule", "RX: no reply within 3 s", "127.0.0.1:80",
                 "RX: no reply within 3 s, 127.0.0.1:80 accepted but did not answer, is it the "
                 "PE-0-8?"},
        HintCase{"AnotherPage", "RX: <in> state not found", "127.0.0.1:80",
                 "RX: <in> state not found, 127.0.0.1:80 answered with another page, is it the "
                 "PE-0-8?"},
        HintCase{"SlowReply", "RX: reply still incomplete after 5 s, no <in> state in it",
                 "127.0.0.1:80",
                 "RX: reply still incomplete after 5 s, no <in> state in it, 127.0.0.1:80 "
                 "answers too slowly, restart the module"},
        HintCase{"StalledReply", "RX: reply stalled for 3 s, no <in> state in it", "127.0.0.1:80",
                 "RX: reply stalled for 3 s, no <in> state in it, 127.0.0.1:80 answers too "
                 "slowly, restart the module"},
        HintCase{"BrokenDigits", "RX: reply ended inside the <in> digits, no state", "127.0.0.1:80",
                 "RX: reply ended inside the <in> digits, no state, the answer broke off, check "
                 "the cable or Wi-Fi"},
        HintCase{"ClosedAtOnce", "RX: connection closed without a reply", "127.0.0.1:80",
                 "RX: connection closed without a reply, 127.0.0.1:80 closed at once, busy with "
                 "another client?"},
        HintCase{"SendFailed", "Could not send the request to the Server", "127.0.0.1:80",
                 "Could not send the request to the Server, the connection broke at once"},
        HintCase{"NoSocket", "Failed to create socket", "127.0.0.1:80",
                 "Failed to create socket, the system gave no socket, restart the host"},
        HintCase{"NoLine", "", "127.0.0.1:80", "no reason logged"},
        HintCase{"AnyOtherLineAsItIs", "WSAStartup failed: 10091", "127.0.0.1:80",
                 "WSAStartup failed: 10091"}),
    [](const ::testing::TestParamInfo<HintCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch::host
