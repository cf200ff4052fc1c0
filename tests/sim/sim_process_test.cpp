// pe08-sim as a process, seen through a raw loopback client: its pages, its
// input sources, its command line and every fault mode.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "support/sim_process.h"

namespace pinwatch::sim::testing {
namespace {

using pinwatch::test::SimProcess;

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Bounds that only a hang reaches.
constexpr milliseconds kStartBound{10000};
constexpr milliseconds kHangBound{5000};
// How long a fault must hold for the client to call it held.
constexpr milliseconds kHoldWindow{300};

// Hands back a simulator that should be listening. A wait that runs out is only an EXPECT failure,
// as ASSERT cannot be used in a function that returns a value; callers therefore go on to
// ASSERT_GT(sim->port(), 0) before they connect.
std::unique_ptr<SimProcess> StartSim(const std::vector<std::string>& args,
                                     SimProcess::Options options = {}) {
  auto sim = std::make_unique<SimProcess>(PE08_SIM_PATH, args, options);
  EXPECT_TRUE(sim->WaitListening(kStartBound))
      << "stdout: " << sim->out() << "\nstderr: " << sim->err();
  return sim;
}

// Fetches the status page until its digits read `digits` or the bound passes.
bool WaitForDigits(int port, const std::string& digits) {
  const auto deadline = Clock::now() + kHangBound;
  while (Clock::now() < deadline) {
    // No sleep between tries, each Fetch being a full exchange of its own. DigitsAfterTag gives an
    // optional, and an empty one is unequal to a string, so a page without digits only means
    // another try.
    if (DigitsAfterTag(Fetch(port).bytes) == digits) {
      return true;
    }
  }
  return false;
}

// Whether the shorter of the two is where the longer starts.
bool StartAlike(const std::string& a, const std::string& b) {
  // With n the shorter length, "HTTP/1." against "HTTP/1.1 200 OK" compares 7 characters and
  // passes. An empty string compares none and passes too, so a caller that needs data must check
  // for it separately.
  const std::size_t n = std::min(a.size(), b.size());
  return a.compare(0, n, b, 0, n) == 0;
}

// Holds a reply to several things at once: the server closed the connection, the status is 200,
// Content-Length equals the body bytes received, and the digits are the expected ones. A page cut
// short after its digits still fails on the length. The checks are EXPECTs, so the caller carries
// on after a failure.
void ExpectCompletePage(const Received& received, const std::string& digits) {
  EXPECT_TRUE(received.eof) << "error " << received.error << " timedOut " << received.timedOut;
  const HttpReply reply = ParseReply(received.bytes);
  EXPECT_EQ(reply.status, 200) << received.bytes;
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(DigitsAfterTag(reply.body), digits) << received.bytes;
}

TEST(SimServe, StatusPageHoldsTheInputsThenCloses) {
  auto sim = StartSim({"--inputs", "11010010"});
  ASSERT_GT(sim->port(), 0);
  EXPECT_EQ(sim->PortFileText(), std::to_string(sim->port()) + "\n");
  EXPECT_EQ(sim->out(), "pe08-sim listening on 127.0.0.1:" + std::to_string(sim->port()) + "\n");

  const Received received = Fetch(sim->port());
  ExpectCompletePage(received, "11010010");
  EXPECT_EQ(received.error, 0);
  const HttpReply reply = ParseReply(received.bytes);
  // 17 is the whole status line: 15 characters and the CRLF.
  EXPECT_EQ(received.bytes.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0);
  EXPECT_EQ(HeaderValue(reply, "Connection"), "close");
  EXPECT_EQ(HeaderValue(reply, "Content-Type"), "text/xml");
  EXPECT_NE(reply.body.find("<in>11010010</in>"), std::string::npos) << reply.body;
}

TEST(SimServe, InputsDefaultToAllOff) {
  auto sim = StartSim({});
  ASSERT_GT(sim->port(), 0);
  ExpectCompletePage(Fetch(sim->port()), "00000000");
}

TEST(SimServe, AnswersByRequestLine) {
  struct Row {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Row> rows = {
      {"status_page", StatusRequest(), 200},
      {"status_page_with_query", "GET /stat.php?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"bare_newlines", "GET /stat.php HTTP/1.0\n\n", 200},
      {"other_path", "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"other_method", "POST /stat.php HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
      {"not_http", "hello there\r\n\r\n", 400},
  };
  auto sim = StartSim({"--inputs", "00000001"});
  ASSERT_GT(sim->port(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Received received = Fetch(sim->port(), row.request);
    EXPECT_TRUE(received.eof);
    EXPECT_EQ(ParseReply(received.bytes).status, row.status) << received.bytes;
    // A 200 must carry digits, and the 400, 404 and 405 replies must not.
    EXPECT_EQ(DigitsAfterTag(received.bytes).has_value(), row.status == 200);
  }
}

// Two clients hold connections open while sixteen others ask: idle sends nothing, half sends
// headers without the blank line that ends them. A simulator that served one connection at a time
// would sit on these two, and the sixteen reads would run into kHangBound.
TEST(SimServe, StalledClientsDoNotHoldUpOthers) {
  auto sim = StartSim({"--inputs", "11100001"});
  ASSERT_GT(sim->port(), 0);
  int error = 0;
  Fd idle = ConnectLoopback(sim->port(), &error);
  Fd half = ConnectLoopback(sim->port(), &error);
  ASSERT_TRUE(idle.valid() && half.valid()) << error;
  ASSERT_TRUE(SendAll(half.get(), "GET /stat.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

  // All requests out before any reply is read: the answers overlap.
  std::vector<Fd> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(ConnectLoopback(sim->port(), &error));
    ASSERT_TRUE(clients.back().valid()) << error;
    ASSERT_TRUE(SendAll(clients.back().get(), StatusRequest()));
  }
  for (const Fd& client : clients) {
    ExpectCompletePage(ReadUntilClosed(client.get(), kHangBound), "11100001");
  }

  // The blank line completes the request begun above, so the connection that was kept waiting must
  // now get its page.
  ASSERT_TRUE(SendAll(half.get(), "Connection: close\r\n\r\n"));
  ExpectCompletePage(ReadUntilClosed(half.get(), kHangBound), "11100001");
  // A zero wait looks only at the present state; a close by the simulator would have made the
  // socket readable.
  EXPECT_FALSE(ReadableWithin(idle.get(), milliseconds(0))) << "the idle client was dropped";
}

TEST(SimServe, StdinLinesSetTheInputs) {
  SimProcess::Options options;
  options.pipeStdin = true;
  auto sim = StartSim({"--stdin", "--inputs", "00000011"}, options);
  ASSERT_GT(sim->port(), 0);
  ExpectCompletePage(Fetch(sim->port()), "00000011");

  ASSERT_TRUE(sim->WriteStdin("11110000\n"));
  EXPECT_TRUE(WaitForDigits(sim->port(), "11110000"));

  ASSERT_TRUE(sim->WriteStdin("1111000x\n"));
  // The message on stderr shows that the bad line has been handled. A fetch straight after the
  // write could see the old digits merely because the line was still unread.
  EXPECT_TRUE(sim->WaitForStderr("1111000x", kHangBound)) << sim->err();
  ExpectCompletePage(Fetch(sim->port()), "11110000");

  // Blanks around the digits and CRLF line ends are fine; a blank line is no error.
  ASSERT_TRUE(sim->WriteStdin("\n  00001111 \r\n"));
  EXPECT_TRUE(WaitForDigits(sim->port(), "00001111"));

  // The end of the script ends the changes, not the simulator.
  sim->CloseStdin();
  ExpectCompletePage(Fetch(sim->port()), "00001111");
  // find and rfind agree when the word occurs at most once, so neither the blank line nor the
  // padded one may have added a second complaint.
  EXPECT_EQ(sim->err().find("ignoring"), sim->err().rfind("ignoring")) << sim->err();
}

TEST(SimServe, WalkChangesTheInputsOverTime) {
  auto sim = StartSim({"--walk", "--step-ms", "5"});
  ASSERT_GT(sim->port(), 0);
  std::set<std::string> seen;
  const auto deadline = Clock::now() + kHangBound;
  // The set drops repeats, so fetching faster than the 5 ms step does no harm: the loop runs until
  // four different patterns were seen or the bound passes.
  while (seen.size() < 4 && Clock::now() < deadline) {
    const auto digits = DigitsAfterTag(Fetch(sim->port()).bytes);
    ASSERT_TRUE(digits.has_value());
    seen.insert(*digits);
  }
  EXPECT_GE(seen.size(), 4u);
}

TEST(SimServe, LogsOneLinePerRequest) {
  auto sim = StartSim({"--log", "--inputs", "11010010"});
  ASSERT_GT(sim->port(), 0);
  Fetch(sim->port());
  Fetch(sim->port(), "GET /nope HTTP/1.1\r\n\r\n");
  // The log comes from another process and may lag behind the replies, so the second request's
  // line is awaited before the rest is checked. The newline in the pattern makes sure that line is
  // complete before lines are counted.
  EXPECT_TRUE(sim->WaitForStderr("\"GET /nope HTTP/1.1\" 404 inputs=-\n", kHangBound))
      << sim->err();
  EXPECT_NE(sim->err().find(" 127.0.0.1:"), std::string::npos) << sim->err();
  EXPECT_NE(sim->err().find("\"GET /stat.php HTTP/1.1\" 200 inputs=11010010\n"), std::string::npos)
      << sim->err();
  EXPECT_EQ(std::count(sim->err().begin(), sim->err().end(), '\n'), 2) << sim->err();
}

TEST(SimLifecycle, StopSignalsEndItCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    auto sim = StartSim({});
    ASSERT_GT(sim->port(), 0);
    sim->Signal(signal);
    // The exit is awaited before the connect below, which would otherwise race with a simulator
    // still shutting down.
    EXPECT_EQ(sim->WaitExit(kHangBound), 0);
    int error = 0;
    EXPECT_FALSE(ConnectLoopback(sim->port(), &error).valid());
    EXPECT_EQ(error, ECONNREFUSED);
  }
}

TEST(SimCommandLine, RefusesToBindAnythingButLoopback) {
  // 0.0.0.0 and :: would bind here: only the refusal keeps them from listening.
  for (const char* address : {"10.0.0.1", "192.168.1.93", "0.0.0.0", "::", "8.8.8.8",
                              "::ffff:127.0.0.1", "localhost", "127.1"}) {
    SCOPED_TRACE(address);
    SimProcess sim(PE08_SIM_PATH, {"--bind", address}, {});
    EXPECT_EQ(sim.WaitExit(kHangBound), 2);
    EXPECT_EQ(sim.out().find("listening"), std::string::npos) << sim.out();
    EXPECT_NE(sim.err().find("loopback"), std::string::npos) << sim.err();
    EXPECT_FALSE(sim.PortFileText().has_value());
  }
}

TEST(SimCommandLine, ListensOnEveryLoopbackAddress) {
  for (const std::string address : {"127.0.0.1", "127.0.0.2", "::1"}) {
    SCOPED_TRACE(address);
    auto sim = StartSim({"--bind", address, "--inputs", "00111010"});
    ASSERT_GT(sim->port(), 0);
    // The announcement puts an IPv6 address in brackets to keep its colons apart from the port's,
    // while --bind takes it bare.
    const std::string shown = address == "::1" ? "[::1]" : address;
    EXPECT_EQ(sim->out(),
              "pe08-sim listening on " + shown + ":" + std::to_string(sim->port()) + "\n");
    ExpectCompletePage(Fetch(sim->port(), StatusRequest(), kHangBound, address), "00111010");
  }
}

TEST(SimCommandLine, RejectsBadArguments) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  // Several rows sit just past a limit: seven and nine digits around the required eight, 65536
  // above the highest TCP port, 65535, and 0 for the two delays. In walk_and_stdin each option is
  // valid alone, but they exclude each other.
  const std::vector<Row> rows = {
      {"seven_digits", {"--inputs", "1010010"}},
      {"nine_digits", {"--inputs", "110100101"}},
      {"not_a_digit", {"--inputs", "1010010x"}},
      {"unknown_fault", {"--fault", "flaky"}},
      {"port_too_big", {"--port", "65536"}},
      {"port_negative", {"--port", "-1"}},
      {"zero_drip", {"--fault", "drip", "--drip-ms", "0"}},
      {"zero_step", {"--walk", "--step-ms", "0"}},
      {"missing_value", {"--port"}},
      {"unknown_option", {"--verbose"}},
      {"walk_and_stdin", {"--walk", "--stdin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimProcess sim(PE08_SIM_PATH, row.args, {});
    EXPECT_EQ(sim.WaitExit(kHangBound), 2);
    // With position 0, rfind can match only at the very start, so the program's name must open the
    // message.
    EXPECT_EQ(sim.err().rfind("pe08-sim: ", 0), 0u) << sim.err();
    EXPECT_EQ(sim.out(), "");
  }
}

TEST(SimCommandLine, HelpNamesEveryOptionAndFault) {
  SimProcess sim(PE08_SIM_PATH, {"--help"}, SimProcess::Options{false, false, true});
  EXPECT_EQ(sim.WaitExit(kHangBound), 0);
  // The blank after an option matters: "--port " cannot be satisfied by the help's "--port-file".
  for (const char* word :
       {"--port ",         "--bind ",        "--port-file ", "--inputs ",  "--walk",
        "--step-ms ",      "--stdin",        "--fault ",     "--drip-ms ", "--log",
        "refuse",          "blackhole",      "silent",       "drip",       "notag",
        "garbage",         "oversize",       "reset",        "fragments",  "close-before-reply",
        "reset-in-digits", "stall-in-digits"}) {
    EXPECT_NE(sim.out().find(word), std::string::npos) << word;
  }
}

// ---- fault modes ----

void ExpectRefused(int port) {
  int error = 0;
  EXPECT_FALSE(ConnectLoopback(port, &error).valid());
  EXPECT_EQ(error, ECONNREFUSED);
}

// Starts a connect without waiting for it and checks that it neither completes nor fails within
// kHoldWindow. poll reports a failed connect as an event too, so a result of 0 rules out both;
// SO_ERROR then confirms that no error is stored.
void ExpectConnectPending(int port) {
  int error = 0;
  Fd fd = StartConnect(port, &error);
  ASSERT_EQ(error, EINPROGRESS);
  pollfd wait{fd.get(), POLLOUT, 0};
  EXPECT_EQ(poll(&wait, 1, static_cast<int>(kHoldWindow.count())), 0) << "connect completed";
  // Starts at -1 so that a getsockopt that fails and leaves it untouched fails the check as well.
  int failure = -1;
  socklen_t size = sizeof failure;
  getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size);
  EXPECT_EQ(failure, 0) << "the connect failed instead of hanging";
}

void ExpectNoAnswerAndOpen(int port) {
  int error = 0;
  Fd fd = ConnectLoopback(port, &error);
  ASSERT_TRUE(fd.valid()) << error;
  ASSERT_TRUE(SendAll(fd.get(), StatusRequest()));
  // Readable would mean a byte, a close or a reset.
  EXPECT_FALSE(ReadableWithin(fd.get(), kHoldWindow));
}

// Sends the status request and reads for kHoldWindow from the first byte on.
Received ReadAfterTheFirstByte(int port) {
  int error = 0;
  Fd fd = ConnectLoopback(port, &error);
  if (!fd.valid() || !SendAll(fd.get(), StatusRequest())) {
    ADD_FAILURE() << "no request sent: " << error;
    return {};
  }
  // The first byte gets the long bound, and the hold window starts only after it, so a slow start
  // on a busy machine does not use the window up.
  if (!ReadableWithin(fd.get(), kHangBound)) {
    ADD_FAILURE() << "no first byte";
    return {};
  }
  return ReadUntilClosed(fd.get(), kHoldWindow);
}

void ExpectSlowBytes(int port) {
  // At one byte per 50 ms, most of the page is still to come after the window.
  const Received received = ReadAfterTheFirstByte(port);
  EXPECT_TRUE(received.timedOut);
  EXPECT_GT(received.bytes.size(), 0u);
  // 300 ms at 50 ms a byte is about 6 bytes, fewer than the 15 of "HTTP/1.1 200 OK", which is why
  // the next check uses StartAlike.
  EXPECT_LT(received.bytes.size(), 100u);
  EXPECT_TRUE(StartAlike(received.bytes, "HTTP/1.1 200 OK")) << received.bytes;
}

void ExpectPageWithoutTag(int port) {
  const Received received = Fetch(port);
  EXPECT_TRUE(received.eof);
  const HttpReply reply = ParseReply(received.bytes);
  EXPECT_EQ(reply.status, 200);
  // The length still matches the body, so this is a well-formed page that lacks only the tag.
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(received.bytes.find("<in>"), std::string::npos);
}

void ExpectGarbage(int port) {
  const Received received = Fetch(port);
  EXPECT_TRUE(received.eof);
  EXPECT_FALSE(received.bytes.empty());
  // Looks at the first five characters only: the reply must not even begin like HTTP.
  EXPECT_NE(received.bytes.compare(0, 5, "HTTP/"), 0);
  EXPECT_EQ(received.bytes.find("<in>"), std::string::npos);
}

void ExpectTagBeyondLimit(int port) {
  const Received received = Fetch(port);
  ExpectCompletePage(received, "11010010");
  EXPECT_GT(received.bytes.size(), 10000u);
  // npos would exceed 10000 as well, so it is the digits check in ExpectCompletePage that shows
  // they are there.
  EXPECT_GT(received.bytes.find("<in>"), 10000u);
}

void ExpectResetMidReply(int port) {
  const Received received = Fetch(port);
  // Linux hands out what arrived before the reset, then the reset itself; a
  // plain close would end in EOF instead.
  EXPECT_EQ(received.error, ECONNRESET) << "eof " << received.eof << ": " << received.bytes;
  EXPECT_EQ(received.bytes.find("<in>"), std::string::npos);
  // How much arrives before the reset is not fixed, so any part of the status line will do, even
  // none.
  EXPECT_TRUE(StartAlike(received.bytes, "HTTP/1.1 200 OK")) << received.bytes;
}

// Four of the eight digits arrive, the others never do.
void ExpectEndsInsideTheDigits(const Received& received) {
  EXPECT_TRUE(StartAlike(received.bytes, "HTTP/1.1 200 OK")) << received.bytes;
  const std::size_t tag = received.bytes.find("<in>");
  ASSERT_NE(tag, std::string::npos) << received.bytes;
  // substr runs to the end of the data, so a match also proves that nothing follows the fourth
  // digit: of 11010010 only 1101 came.
  EXPECT_EQ(received.bytes.substr(tag), "<in>1101");
}

void ExpectResetInsideTheDigits(int port) {
  const Received received = Fetch(port);
  EXPECT_EQ(received.error, ECONNRESET) << "eof " << received.eof << ": " << received.bytes;
  ExpectEndsInsideTheDigits(received);
}

void ExpectStallInsideTheDigits(int port) {
  const Received received = ReadAfterTheFirstByte(port);
  // The bytes are those of the reset variant; what differs is that the connection stays open, so
  // the read ends by its window and not by an error.
  EXPECT_TRUE(received.timedOut) << "eof " << received.eof << " error " << received.error;
  ExpectEndsInsideTheDigits(received);
}

void ExpectFragments(int port) {
  const Received received = Fetch(port);
  ExpectCompletePage(received, "11010010");
  EXPECT_GT(received.reads, 1);
}

void ExpectCloseWithoutByte(int port) {
  const Received received = Fetch(port);
  // EOF without an error tells an orderly close from a reset, which would also leave no bytes.
  EXPECT_TRUE(received.eof) << "error " << received.error;
  EXPECT_EQ(received.bytes, "");
}

struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  // Runs on two threads at once against one simulator, so a check must not keep state outside its
  // own call.
  void (*check)(int port);
};

// googletest finds this through the argument's namespace and shows the name in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

class SimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, ShowsItsBehaviourToAClient) {
  std::vector<std::string> args = GetParam().args;
  // ExpectTagBeyondLimit, ExpectFragments and ExpectEndsInsideTheDigits have this value written
  // into them, so it must change together with them.
  args.insert(args.end(), {"--inputs", "11010010"});
  auto sim = StartSim(args);
  ASSERT_GT(sim->port(), 0);
  // Every connection gets the fault, not only the first: two clients at once.
  std::thread other([&] { GetParam().check(sim->port()); });
  GetParam().check(sim->port());
  // No ASSERT may stand between the thread's start and this join: an early return would destroy a
  // joinable std::thread, which terminates the process. An ASSERT inside a check returns from that
  // check only.
  other.join();
}

// googletest allows only letters, digits and underscores in these names, hence reset_in_digits
// beside the option value reset-in-digits.
INSTANTIATE_TEST_SUITE_P(
    Modes, SimFault,
    ::testing::Values(
        FaultCase{"refuse", {"--fault", "refuse"}, ExpectRefused},
        FaultCase{"blackhole", {"--fault", "blackhole"}, ExpectConnectPending},
        FaultCase{"silent", {"--fault", "silent"}, ExpectNoAnswerAndOpen},
        FaultCase{"drip", {"--fault", "drip", "--drip-ms", "50"}, ExpectSlowBytes},
        FaultCase{"notag", {"--fault", "notag"}, ExpectPageWithoutTag},
        FaultCase{"garbage", {"--fault", "garbage"}, ExpectGarbage},
        FaultCase{"oversize", {"--fault", "oversize"}, ExpectTagBeyondLimit},
        FaultCase{"reset", {"--fault", "reset"}, ExpectResetMidReply},
        FaultCase{"reset_in_digits", {"--fault", "reset-in-digits"}, ExpectResetInsideTheDigits},
        FaultCase{"stall_in_digits", {"--fault", "stall-in-digits"}, ExpectStallInsideTheDigits},
        FaultCase{"fragments", {"--fault", "fragments"}, ExpectFragments},
        FaultCase{"close_before_reply", {"--fault", "close-before-reply"}, ExpectCloseWithoutByte}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

TEST(SimFaultDetail, DripDeliversTheWholePageInTheEnd) {
  auto sim = StartSim({"--fault", "drip", "--drip-ms", "1", "--inputs", "01011000"});
  ASSERT_GT(sim->port(), 0);
  const Received received = Fetch(sim->port());
  ExpectCompletePage(received, "01011000");
  EXPECT_GT(received.reads, 1);
}

TEST(SimFaultDetail, SilentConnectionsDoNotBlockNewOnes) {
  auto sim = StartSim({"--fault", "silent"});
  ASSERT_GT(sim->port(), 0);
  int error = 0;
  Fd first = ConnectLoopback(sim->port(), &error);
  ASSERT_TRUE(first.valid()) << error;
  ASSERT_TRUE(SendAll(first.get(), StatusRequest()));
  // Opens a second connection while the first still waits; afterwards the first must still be open
  // and without a byte.
  ExpectNoAnswerAndOpen(sim->port());
  EXPECT_FALSE(ReadableWithin(first.get(), milliseconds(0)));
}

}  // namespace
}  // namespace pinwatch::sim::testing
