// The fault matrix's rows and the checks of one faulty poll.
#include "support/fault_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "support/module_setup.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The module polls every 10000 ms, counted from the end of the poll before.
constexpr milliseconds kPollPeriod{10000};

constexpr char kTagNotFound[] = "RX: <in> state not found\n";
constexpr char kCutInDigits[] = "RX: reply ended inside the <in> digits, no state";

bool IsSetOf(const HostEvent& event, const char* name) {
  return event.kind == HostEvent::kSet && event.name == name;
}

}  // namespace

const std::vector<SimFaultRow>& SimFaultRows() {
  static const std::vector<SimFaultRow> rows = {
      // ECONNREFUSED / WSAECONNREFUSED
      {"Refuse",
       {"--fault", "refuse"},
       false,
       "Connection failed, WSA error 111",
       "Connection failed, WSA error 10061",
       false},
      // The connect bound of 3000 ms: ETIMEDOUT / WSAETIMEDOUT
      {"BlackHole",
       {"--fault", "blackhole"},
       false,
       "Connection failed, WSA error 110",
       "Connection failed, WSA error 10060",
       false},
      {"Silent", {"--fault", "silent"}, true, "RX: no reply within 3 s", nullptr, false},
      // Never idle for 3000 ms: the 5000 ms bound ends the reply before the tag.
      {"Drip",
       {"--fault", "drip", "--drip-ms", "200"},
       true,
       "RX: reply still incomplete after 5 s, no <in> state in it",
       nullptr,
       false},
      {"NoTag", {"--fault", "notag"}, true, kTagNotFound, nullptr, false},
      {"Garbage", {"--fault", "garbage"}, true, kTagNotFound, nullptr, false},
      {"Oversize", {"--fault", "oversize"}, true, kTagNotFound, nullptr, false},
      {"ResetMidReply", {"--fault", "reset"}, true, kTagNotFound, nullptr, false},
      {"ResetInsideTheDigits", {"--fault", "reset-in-digits"}, true, kCutInDigits, nullptr, false},
      {"StallInsideTheDigits", {"--fault", "stall-in-digits"}, true, kCutInDigits, nullptr, false},
      {"Fragments", {"--fault", "fragments"}, true, "Value: 210\n", nullptr, true},
      {"CloseBeforeReply",
       {"--fault", "close-before-reply"},
       true,
       "RX: connection closed without a reply",
       nullptr,
       false},
  };
  return rows;
}

void PrintTo(const SimFaultRow& row, std::ostream* out) { *out << row.name; }

FaultPoll::FaultPoll(const SimFaultRow& row, LoadedPlugin& plugin, HostRecorder& host, int simPort)
    : row_(row), plugin_(plugin), host_(host) {
  std::string file = plugin.modulePath();
  file = file.substr(file.find_last_of("/\\") + 1);
  prefix_ = "<" + file + "> ";
  connectLine_ = Line("Device: Connect to 127.0.0.1:" + std::to_string(simPort));
  plugin.RegisterHost(host);
  // Never the default address: the settings name the simulator before Connect.
  plugin.WriteSettings(LoopbackSettings(simPort));
  connectResult_ = plugin.Connect();
}

std::string FaultPoll::LastLine() const {
#ifdef _WIN32
  const char* last = row_.lastLineOnWindows != nullptr ? row_.lastLineOnWindows : row_.lastLine;
#else
  const char* last = row_.lastLine;
#endif
  return Line(last);
}

void FaultPoll::Finish() {
  const std::string last = LastLine();
  // The reply bounds end any exchange within about 5 s, a connect within 3 s.
  host_.WaitUntil(
      [&](const std::vector<HostEvent>& events) {
        return std::any_of(events.begin(), events.end(),
                           [&](const HostEvent& e) { return e.text == last; });
      },
      seconds(20));
  host_.WaitUntil(
      [&](const std::vector<HostEvent>& events) {
        return std::count_if(events.begin(), events.end(), [&](const HostEvent& e) {
                 return e.kind == HostEvent::kLog && e.text == connectLine_;
               }) >= 2;
      },
      kPollPeriod + seconds(20));
  const auto start = Clock::now();
  disconnectResult_ = plugin_.Disconnect();
  disconnectTook = Clock::now() - start;
}

void FaultPoll::Check() const {
  EXPECT_EQ(connectResult_, 0);
  EXPECT_EQ(disconnectResult_, 0);
  EXPECT_LT(disconnectTook, seconds(2)) << "Disconnect waited on the module";

  const std::vector<HostEvent> events = host_.Events();
  std::vector<const HostEvent*> logs;
  for (const HostEvent& event : events) {
    if (event.kind == HostEvent::kLog) {
      logs.push_back(&event);
    }
  }
  // The first poll's lines, from its connect up to its last line.
  const std::string last = LastLine();
  const auto isConnect = [&](const HostEvent* e) { return e->text == connectLine_; };
  const auto firstConnect = std::find_if(logs.begin(), logs.end(), isConnect);
  ASSERT_NE(firstConnect, logs.end()) << ::testing::PrintToString(host_.LogLines());
  std::vector<std::string> pollLines;
  auto pollEnd = firstConnect;
  for (auto it = firstConnect; it != logs.end(); ++it) {
    if (it != firstConnect && isConnect(*it)) {
      break;
    }
    pollLines.push_back((*it)->text);
    pollEnd = it;
    if ((*it)->text == last) {
      break;
    }
  }
  std::vector<std::string> expected = {connectLine_};
  if (row_.connects) {
    expected.push_back(Line("Connected to device"));
  }
  expected.push_back(last);
  EXPECT_EQ(pollLines, expected);

  // What the host sees: the input byte for a reply that still holds it, nothing
  // else, and never a wrong byte.
  const bool gotState = std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
    return IsSetOf(e, "pinwatchState") && e.text == kFaultSimState;
  });
  EXPECT_EQ(gotState, row_.yieldsState);
  const bool gotOtherState = std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
    return IsSetOf(e, "pinwatchState") && e.text != kFaultSimState;
  });
  EXPECT_FALSE(gotOtherState) << "a wrong input byte was published";
  const bool linkUp = std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
    return IsSetOf(e, "pinwatchConn") && e.text == "1";
  });
  EXPECT_EQ(linkUp, row_.yieldsState);

  // The next poll waits out the period after this one, and then comes: not at
  // once, and not a period late. (The lower bound gives a pass of the 20 ms grid
  // and some; the upper one a busy machine's delays.)
  const auto nextConnect = std::find_if(pollEnd + 1, logs.end(), isConnect);
  if (pollLines.back() == last) {
    ASSERT_NE(nextConnect, logs.end()) << "no next poll";
    const auto gap = (*nextConnect)->at - (*pollEnd)->at;
    EXPECT_GE(gap, kPollPeriod - milliseconds(100));
    EXPECT_LT(gap, kPollPeriod + seconds(9));
  }
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back()->text, Line("Device: ka thread terminated"));
}

}  // namespace pinwatch::test
