// The status exchange over real loopback sockets against a fake module: how the
// reply is joined, cut and read, and how each bound and a stop request end it.
#include "device/status_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/host_callbacks.h"
#include "event_log.h"
#include "fake_module.h"
#include "loopback.h"

namespace pinwatch {
namespace {

using test::EventLog;
using test::FakeModule;
using test::StatusPage;
using Mode = FakeModule::Mode;

constexpr int kNoState = -1;
constexpr const char kNotFound[] = "RX: <in> state not found\n";
constexpr const char kCutInDigits[] = "RX: reply ended inside the <in> digits, no state";
constexpr const char kClosedWithoutReply[] = "RX: connection closed without a reply";
constexpr const char kSendFailed[] = "Could not send the request to the Server";
const std::string kRequest =
    "GET /stat.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const std::string kHeaders = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
// The bytes of a reply that are read; the rest is dropped.
constexpr std::size_t kKeptReplyBytes = 9999;

enum class Before { kNothing, kShutDownClient, kRequestStop };

DeviceTiming Bounds(int sendMs, int idleMs, int totalMs) {
  DeviceTiming timing;
  timing.sendTimeoutMs = sendMs;
  timing.replyIdleMs = idleMs;
  timing.replyTotalMs = totalMs;
  return timing;
}

struct ExchangeCase {
  std::string name;
  Mode mode;
  std::vector<std::string> segments;
  ExchangeOutcome outcome;
  int state = kNoState;
  std::vector<std::string> logs = {};
  DeviceTiming timing = Bounds(500, 2000, 4000);
  Before before = Before::kNothing;
  int stopAfterMs = -1;  // request a stop while the exchange runs
};

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const ExchangeCase& row, std::ostream* out) { *out << row.name; }

// The page split right after `cut` characters of its text.
std::vector<std::string> SplitAt(const std::string& page, std::size_t cut) {
  return {page.substr(0, cut), page.substr(cut)};
}

// A row whose reply must have come before a bound ends the exchange gives that
// bound a second or so: on a loaded machine, under Wine, the module's first bytes can
// take tens of milliseconds to arrive. Only rows whose peer sends nothing use a
// bound as short as 50 ms.
std::vector<ExchangeCase> Cases() {
  const std::string page = StatusPage("01010101");
  const std::size_t tag = page.find("<in>");
  // Reply data beyond 9999 bytes is dropped: place the tag so that its last digit
  // is the first byte too many, or one byte earlier, so that all eight fit.
  const std::string filler(kKeptReplyBytes - 11 - kHeaders.size(), 'x');
  const std::string shorterFiller(filler.size() - 1, 'x');
  // Four of the eight digits, then the reply breaks off.
  const std::string cutInDigits = kHeaders + "<in>1101";
  // The page's first 40 bytes one at a time, then the rest: the segments' pauses add
  // up to more than the idle bound, while each pause stays far below it.
  std::vector<std::string> trickle;
  for (std::size_t i = 0; i < 40; ++i) {
    trickle.push_back(page.substr(i, 1));
  }
  trickle.push_back(page.substr(40));
  return {
      {"reply_in_one_piece", Mode::kAnswer, {StatusPage("10000001")}, ExchangeOutcome::kState, 129},
      {"headers_and_body_in_separate_segments",
       Mode::kAnswer,
       {kHeaders, "<html><in>11111111</in></html>"},
       ExchangeOutcome::kState,
       255},
      {"idle_bound_counts_from_the_last_byte",
       Mode::kAnswer,
       trickle,
       ExchangeOutcome::kState,
       85,
       {},
       Bounds(500, 400, 60000)},
      {"tag_split_across_segments", Mode::kAnswer, SplitAt(page, tag + 2), ExchangeOutcome::kState,
       85},
      {"digits_split_across_segments", Mode::kAnswer, SplitAt(StatusPage("11110000"), tag + 8),
       ExchangeOutcome::kState, 240},
      {"longer_than_9999_bytes_cuts_the_digits",
       Mode::kAnswer,
       {kHeaders + filler + "<in>11111111</in>"},
       ExchangeOutcome::kNoState,
       kNoState,
       {kCutInDigits}},
      {"eighth_digit_as_byte_9999_still_counts",
       Mode::kAnswer,
       {kHeaders + shorterFiller + "<in>11111111</in>"},
       ExchangeOutcome::kState,
       255},
      {"reset_inside_the_digits",
       Mode::kAnswerThenReset,
       {cutInDigits},
       ExchangeOutcome::kNoState,
       kNoState,
       {kCutInDigits}},
      {"idle_bound_inside_the_digits",
       Mode::kAnswerThenHold,
       {cutInDigits},
       ExchangeOutcome::kNoState,
       kNoState,
       {kCutInDigits},
       Bounds(500, 1000, 60000)},
      {"total_bound_inside_the_digits",
       Mode::kAnswerThenHold,
       {cutInDigits},
       ExchangeOutcome::kNoState,
       kNoState,
       {kCutInDigits},
       Bounds(500, 60000, 1000)},
      {"orderly_close_right_after_four_digits",
       Mode::kAnswer,
       {cutInDigits},
       ExchangeOutcome::kState,
       208},
      {"reset_after_all_eight_digits",
       Mode::kAnswerThenReset,
       {kHeaders + "<in>11010010"},
       ExchangeOutcome::kState,
       210},
      {"reset_after_a_non_digit_ended_the_scan",
       Mode::kAnswerThenReset,
       {cutInDigits + "<"},
       ExchangeOutcome::kState,
       208},
      {"reset_before_the_tag_is_a_reply_without_tag",
       Mode::kAnswerThenReset,
       {kHeaders + "<html><i"},
       ExchangeOutcome::kNoState,
       kNoState,
       {kNotFound}},
      {"longer_than_9999_bytes_tag_beyond_not_found",
       Mode::kAnswer,
       {kHeaders + std::string(kKeptReplyBytes, 'x') + "<in>11111111</in>"},
       ExchangeOutcome::kNoState,
       kNoState,
       {kNotFound}},
      {"no_tag_with_status_200",
       Mode::kAnswer,
       {kHeaders + "<html><p>PE-0-8</p></html>"},
       ExchangeOutcome::kNoState,
       kNoState,
       {kNotFound}},
      {"non_digit_ends_the_scan",
       Mode::kAnswer,
       {kHeaders + "<in>10x11111"},
       ExchangeOutcome::kState,
       128},
      {"one_digit_then_closing_tag",
       Mode::kAnswer,
       {kHeaders + "<in>1</in>"},
       ExchangeOutcome::kState,
       128},
      {"only_the_first_tag_counts",
       Mode::kAnswer,
       {kHeaders + "<in>00000001</in>", "<in>11111111</in>"},
       ExchangeOutcome::kState,
       1},
      {"peer_closes_before_answering",
       Mode::kCloseAtOnce,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {kClosedWithoutReply}},
      {"peer_resets_before_answering",
       Mode::kAnswerThenReset,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {kClosedWithoutReply}},
      {"silent_peer_ends_at_idle_bound",
       Mode::kSilent,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {"RX: no reply within 50 ms"},
       Bounds(500, 50, 60000)},
      {"silent_peer_ends_at_the_shorter_total_bound",
       Mode::kSilent,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {"RX: no reply within 1 s"},
       Bounds(500, 60000, 1000)},
      {"silent_peer_bound_in_milliseconds_when_not_whole_seconds",
       Mode::kSilent,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {"RX: no reply within 1050 ms"},
       Bounds(500, 1050, 60000)},
      // A slow module, not a wrong page: the line says which bound cut the reply.
      {"dripping_peer_ends_at_total_bound",
       Mode::kDrip,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {"RX: reply still incomplete after 900 ms, no <in> state in it"},
       Bounds(500, 60000, 900)},
      {"dripping_peer_bound_in_whole_seconds",
       Mode::kDrip,
       {},
       ExchangeOutcome::kNoState,
       kNoState,
       {"RX: reply still incomplete after 1 s, no <in> state in it"},
       Bounds(500, 60000, 1000)},
      {"headers_then_idle_bound_before_the_tag",
       Mode::kAnswerThenHold,
       {kHeaders},
       ExchangeOutcome::kNoState,
       kNoState,
       {"RX: reply stalled for 1 s, no <in> state in it"},
       Bounds(500, 1000, 60000)},
      {"send_failure_is_logged",
       Mode::kSilent,
       {},
       ExchangeOutcome::kSendFailed,
       kNoState,
       {kSendFailed},
       Bounds(100, 2000, 4000),
       Before::kShutDownClient},
      {"stop_before_the_exchange_aborts_silently",
       Mode::kSilent,
       {},
       ExchangeOutcome::kAborted,
       kNoState,
       {},
       Bounds(500, 60000, 60000),
       Before::kRequestStop},
      {"stop_during_the_reply_aborts_silently",
       Mode::kSilent,
       {},
       ExchangeOutcome::kAborted,
       kNoState,
       {},
       Bounds(500, 60000, 60000),
       Before::kNothing,
       30},
      {"stop_inside_the_digits_aborts_silently",
       Mode::kAnswerThenHold,
       {cutInDigits},
       ExchangeOutcome::kAborted,
       kNoState,
       {},
       Bounds(500, 60000, 60000),
       Before::kNothing,
       30},
  };
}

class StatusExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  EventLog log_;
};

TEST_P(StatusExchangeTest, Exchange) {
  const ExchangeCase& row = GetParam();
  FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(row.mode, row.segments);
  const SocketHandle client = test::ConnectToLoopback(module.port());
  ASSERT_NE(client, kInvalidSocket);

  StopSignal stop;
  if (row.before == Before::kShutDownClient) {
    SocketShutdown(client);
  } else if (row.before == Before::kRequestStop) {
    stop.Request();
  }
  std::thread stopper;
  if (row.stopAfterMs >= 0) {
    stopper = std::thread([&] {
      module.WaitForRequests(1, std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(row.stopAfterMs));
      stop.Request();
    });
  }

  const auto start = std::chrono::steady_clock::now();
  const ExchangeResult result = RunStatusExchange(client, "127.0.0.1", row.timing, stop);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (stopper.joinable()) {
    stopper.join();
  }

  EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(row.outcome));
  if (row.outcome == ExchangeOutcome::kState) {
    EXPECT_EQ(int{result.state}, row.state);
  }
  EXPECT_EQ(log_.events(), row.logs);
  // The module holds a connection open for seconds: only a bound or the stop
  // request can end the exchange well before that.
  EXPECT_LT(elapsed, FakeModule::kHoldLimit - std::chrono::seconds(1));

  const bool sends = row.mode != Mode::kCloseAtOnce && row.before == Before::kNothing;
  if (sends) {
    ASSERT_TRUE(module.WaitForRequests(1, std::chrono::seconds(5)));
    EXPECT_EQ(module.requests().front(), kRequest);
  }
  SocketClose(client);
  if (!sends) {
    EXPECT_TRUE(module.requests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusExchangeTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExchangeCase>& row) {
                           return row.param.name;
                         });

// The one send call hands over only part of the request: a module that never takes
// the request off the line, small socket buffers on both ends, and a request of some
// 16 KB (a host text that long). The rest is not sent in a second call: the
// exchange has failed, as a send error would.
TEST(StatusExchangeSend, RequestHandedOverOnlyInPartIsASendFailure) {
  EventLog log;
  std::uint16_t port = 0;
  const SocketHandle listener = test::ListenOnLoopback(1, &port);
  ASSERT_NE(listener, kInvalidSocket);
  test::ShrinkBuffers(listener);  // the connection is never accepted, never read
  const SocketHandle client = test::ConnectToLoopback(port);
  ASSERT_NE(client, kInvalidSocket);
  test::ShrinkBuffers(client);

  const std::string host(16000, 'h');
  DeviceTiming timing;
  timing.sendTimeoutMs = 2000;
  timing.replyIdleMs = 200;  // a reply read after all ends soon, without a state
  timing.replyTotalMs = 400;
  StopSignal stop;
  const ExchangeResult result = RunStatusExchange(client, host.c_str(), timing, stop);
  EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(ExchangeOutcome::kSendFailed));
  EXPECT_EQ(log.events(), std::vector<std::string>{kSendFailed});
  SocketClose(client);
  SocketClose(listener);
}

// The exchange's own lines reach the host through its gate as every other line: none
// once the polling thread (here: the test's) has let go of the host, or the unload has.
struct GateCase {
  const char* name;
  void (*letGo)(HostCallbacks& registry);
  std::vector<std::string> logs;
};

void PrintTo(const GateCase& row, std::ostream* out) { *out << row.name; }

class StatusExchangeGateTest : public ::testing::TestWithParam<GateCase> {
 protected:
  void TearDown() override { PluginHostCallbacks().AdmitEveryThread(); }
};

TEST_P(StatusExchangeGateTest, LinesPassTheHostGate) {
  const GateCase& row = GetParam();
  EventLog log;
  FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(Mode::kCloseAtOnce, {});
  const SocketHandle client = test::ConnectToLoopback(module.port());
  ASSERT_NE(client, kInvalidSocket);
  row.letGo(PluginHostCallbacks());
  StopSignal stop;
  const ExchangeResult result =
      RunStatusExchange(client, "127.0.0.1", Bounds(500, 2000, 4000), stop);
  PluginHostCallbacks().ReadmitThisThread();
  SocketClose(client);
  EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(ExchangeOutcome::kNoState));
  EXPECT_EQ(log.events(), row.logs);
}

INSTANTIATE_TEST_SUITE_P(
    LetGo, StatusExchangeGateTest,
    ::testing::Values(
        GateCase{"HostKept", [](HostCallbacks&) {}, {kClosedWithoutReply}},
        GateCase{"PollingThreadLetGo",
                 [](HostCallbacks& registry) { registry.ShutOutThisThread(); },
                 {}},
        GateCase{"Unloaded", [](HostCallbacks& registry) { registry.ShutOutEveryThread(); }, {}}),
    [](const ::testing::TestParamInfo<GateCase>& row) { return std::string(row.param.name); });

// Whether the peer reset the connection, asked once the reply has ended, for a
// module that resets after some data and one that closes after the same data. Some
// socket layers report the reset as the end of the stream (Wine's recv gives 0), so
// this is the only word on it there.
TEST(StatusExchangeEnd, PeerResetConnectionTellsAResetAfterDataFromAClose) {
  for (const Mode mode : {Mode::kAnswerThenReset, Mode::kAnswer}) {
    const bool reset = mode == Mode::kAnswerThenReset;
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    FakeModule module;
    ASSERT_TRUE(module.listening());
    module.Behave(mode, {kHeaders + "<in>1101"});
    const SocketHandle client = test::ConnectToLoopback(module.port());
    ASSERT_NE(client, kInvalidSocket);
    ASSERT_EQ(SocketSend(client, kRequest.data(), kRequest.size()),
              static_cast<std::ptrdiff_t>(kRequest.size()));
    char buffer[256];
    std::ptrdiff_t count = kSocketWouldBlock;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((count > 0 || count == kSocketWouldBlock) &&
           std::chrono::steady_clock::now() < deadline) {
      WaitSocket(client, SocketWait::kReadable, DeadlineAfter(100));
      count = SocketReceive(client, buffer, sizeof buffer);
    }
    ASSERT_TRUE(count == 0 || count == -1) << "the module neither closed nor reset";
    EXPECT_EQ(PeerResetConnection(client), reset);
    SocketClose(client);
  }
}

}  // namespace
}  // namespace pinwatch
