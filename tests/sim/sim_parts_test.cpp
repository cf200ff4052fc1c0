// The pieces of pe08-sim on their own: input digits and patterns, request
// parsing, the pages and fault replies, the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "raw_client.h"
#include "sim/fault_replies.h"
#include "sim/http_request.h"
#include "sim/input_pattern.h"
#include "sim/script_lines.h"
#include "sim/sim_options.h"
#include "sim/status_pages.h"

namespace pinwatch::sim::testing {
namespace {

using std::chrono::milliseconds;

// The digits read like the binary number, highest bit first: 0xA5 = 1010 0101 gives "10100101".
TEST(InputDigits, FirstDigitIsBitSeven) {
  EXPECT_EQ(FormatInputDigits(0x80), "10000000");
  EXPECT_EQ(FormatInputDigits(0x01), "00000001");
  EXPECT_EQ(FormatInputDigits(0xA5), "10100101");
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    EXPECT_EQ(ParseInputDigits(FormatInputDigits(byte)), byte);
  }
}

// The strict form: exactly eight characters, each 0 or 1, with no blank or line end anywhere. Too
// short, too long and foreign characters all give no value, not a partial one.
TEST(InputDigits, OnlyEightBinaryDigitsParse) {
  for (const char* text :
       {"", "1010010", "101001011", "1010010x", "1010 0101", " 10100101", "10100101\n", "2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseInputDigits(text).has_value());
  }
}

// Blanks are dropped at the ends only. The \r matters because lines are cut at \n, so CRLF input
// leaves it at the end; a blank between the digits still spoils the line.
TEST(InputDigits, ScriptLinesMayCarryBlanks) {
  EXPECT_EQ(ParseScriptLine("10100101"), 0xA5);
  EXPECT_EQ(ParseScriptLine("  10100101 \r"), 0xA5);
  EXPECT_FALSE(ParseScriptLine("1010 0101").has_value());
  EXPECT_TRUE(IsBlankLine(" \t\r"));
  EXPECT_FALSE(IsBlankLine(" x "));
}

// Append returns the lines that its piece completed and keeps the unfinished rest for the next
// call. "1000" waits, "0000\n01" completes "10000000" and leaves "01", and the next newline
// completes that.
TEST(InputDigits, ScriptLinesAreCutAtEachNewlineWhateverThePieces) {
  ScriptLines lines;
  EXPECT_EQ(lines.Append("1000"), std::vector<std::string>{});
  EXPECT_EQ(lines.Append("0000\n01"), std::vector<std::string>{"10000000"});
  // The second newline ends an empty line, which is returned as well and not swallowed.
  EXPECT_EQ(lines.Append("\n\n11"), (std::vector<std::string>{"01", ""}));
  // Finish hands over the last line that had no newline, and does so once; a second call has
  // nothing left to give.
  EXPECT_EQ(lines.Finish(), "11");
  EXPECT_EQ(lines.Finish(), std::nullopt);
  // A run of 1025 bytes without a newline is a line of its own; 1024 still waits.
  EXPECT_EQ(lines.Append(std::string(1024, '0')), std::vector<std::string>{});
  // The byte that passes the limit belongs to the line: all 1025 come back together and nothing
  // stays behind, as the Finish below confirms.
  EXPECT_EQ(lines.Append("0"), std::vector<std::string>{std::string(1025, '0')});
  EXPECT_EQ(lines.Finish(), std::nullopt);
  // Each byte outside printable ASCII becomes one question mark: the tab, DEL and 0xC3.
  EXPECT_EQ(Printable("a\tb\x7f\xc3"), "a?b??");
}

// Steps 0 to 7 move a single lit bit from input 1 to input 8. From step 8 on, step 8 + n shows the
// number n, so step 263 shows 255.
TEST(InputPattern, WalkRunsALightThenCounts) {
  for (std::uint64_t step = 0; step < 8; ++step) {
    EXPECT_EQ(WalkPattern(step), 0x80 >> step) << step;
  }
  EXPECT_EQ(WalkPattern(8), 0);
  EXPECT_EQ(WalkPattern(9), 1);
  EXPECT_EQ(WalkPattern(8 + 255), 255);
  // The pattern depends on the step modulo the cycle length: a full cycle is back at the first
  // light, and three cycles plus 9 equal step 9.
  EXPECT_EQ(WalkPattern(kWalkCycleSteps), 0x80);
  EXPECT_EQ(WalkPattern(3 * kWalkCycleSteps + 9), 1);
}

// The time is handed in, so the test needs no sleeping and gives the same result on a slow
// machine.
TEST(InputPattern, SourceFollowsItsMode) {
  const auto start = InputSource::Clock::now();
  InputSource walk(InputMode::kWalk, 0x11, milliseconds(10), start);
  EXPECT_EQ(walk.Current(start), 0x80);
  // Only whole periods count: 25 ms at 10 ms a step is step 2, 0x80 >> 2 = 0x20. At 90 ms it is
  // step 9, already in the counting part, which shows 1.
  EXPECT_EQ(walk.Current(start + milliseconds(25)), 0x20);
  EXPECT_EQ(walk.Current(start + milliseconds(90)), 1);

  InputSource fixed(InputMode::kFixed, 0x11, milliseconds(10), start);
  EXPECT_EQ(fixed.Current(start + milliseconds(25)), 0x11);
  InputSource scripted(InputMode::kStdin, 0x11, milliseconds(10), start);
  // In this mode the value set last replaces the starting 0x11, and the passing time changes
  // nothing.
  scripted.Set(0xF0);
  EXPECT_EQ(scripted.Current(start + milliseconds(25)), 0xF0);
}

// The result is the offset just behind the blank line, where a body would begin. For "crlf" that
// is 14 + 2 for the request line, 7 + 2 for the Host line and 2 for the blank line, 27 in all.
// npos means that more bytes are needed.
TEST(HttpRequest, HeaderEndIsTheFirstBlankLine) {
  struct Row {
    const char* name;
    std::string data;
    std::size_t end;
  };
  const std::size_t none = std::string::npos;
  const std::vector<Row> rows = {
      {"empty", "", none},
      {"request_line_only", "GET / HTTP/1.1\r\n", none},
      {"crlf", "GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY", 27},
      {"bare_lf", "GET / HTTP/1.1\n\nBODY", 16},
      {"crlf_before_later_lf", "GET / HTTP/1.1\r\n\r\nX\n\n", 18},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindHeaderEnd(row.data), row.end);
  }
}

// The target must be exactly /stat.php, with a query allowed behind it. Methods are compared with
// case, so "get" is a wrong method and not a malformed line.
TEST(HttpRequest, ClassifiedByTheRequestLine) {
  struct Row {
    const char* name;
    const char* head;
    RequestKind kind;
  };
  const std::vector<Row> rows = {
      {"status", "GET /stat.php HTTP/1.1\r\nHost: a\r\n\r\n", RequestKind::kStatus},
      {"status_http10", "GET /stat.php HTTP/1.0\r\n\r\n", RequestKind::kStatus},
      {"status_query", "GET /stat.php?a=1 HTTP/1.1\r\n\r\n", RequestKind::kStatus},
      {"root", "GET / HTTP/1.1\r\n\r\n", RequestKind::kNotFound},
      {"longer_path", "GET /stat.php5 HTTP/1.1\r\n\r\n", RequestKind::kNotFound},
      {"post", "POST /stat.php HTTP/1.1\r\n\r\n", RequestKind::kBadMethod},
      {"lower_case_get", "get /stat.php HTTP/1.1\r\n\r\n", RequestKind::kBadMethod},
      {"no_version", "GET /stat.php\r\n\r\n", RequestKind::kMalformed},
      {"not_http", "GET /stat.php FTP/1\r\n\r\n", RequestKind::kMalformed},
      {"relative_target", "GET stat.php HTTP/1.1\r\n\r\n", RequestKind::kMalformed},
      {"double_space", "GET  /stat.php HTTP/1.1\r\n\r\n", RequestKind::kMalformed},
      {"empty", "", RequestKind::kMalformed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ClassifyRequest(row.head), row.kind);
  }
}

TEST(HttpRequest, LoggedLineIsFirstLineMadePrintable) {
  EXPECT_EQ(RequestLineForLog("GET /a HTTP/1.1\r\nHost: x\r\n"), "GET /a HTTP/1.1");
  // The length is given explicitly; the two control bytes each become a question mark.
  EXPECT_EQ(RequestLineForLog(std::string("G\x01T\x7f", 4)), "G?T?");
  // The logged line is cut at 200 characters, so a very long request cannot flood the log.
  EXPECT_EQ(RequestLineForLog(std::string(500, 'a')).size(), 200u);
}

// The state 0x81 is handed in for every kind, but only the 200 page may carry its digits 10000001.
// An error page with digits would be read as a valid state by a client that looks just for the
// tag.
TEST(StatusPages, RepliesAreCompleteResponses) {
  struct Row {
    const char* name;
    RequestKind kind;
    int status;
  };
  for (const Row& row :
       {Row{"status", RequestKind::kStatus, 200}, Row{"not_found", RequestKind::kNotFound, 404},
        Row{"bad_method", RequestKind::kBadMethod, 405},
        Row{"malformed", RequestKind::kMalformed, 400}}) {
    SCOPED_TRACE(row.name);
    const HttpReply reply = ParseReply(ReplyFor(row.kind, 0x81));
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(StatusCodeFor(row.kind), row.status);
    EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(HeaderValue(reply, "Connection"), "close");
    EXPECT_EQ(DigitsAfterTag(reply.body),
              row.status == 200 ? std::optional<std::string>("10000001") : std::nullopt);
  }
}

// The missing tag must be the only thing wrong. With a bad length or status, a client could fail
// for another reason than the one this fault is for.
TEST(FaultReplies, PageWithoutTagIsOtherwiseValid) {
  const std::string page = StatusPageWithoutTag();
  const HttpReply reply = ParseReply(page);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(page.find("<in>"), std::string::npos);
}

TEST(FaultReplies, OversizePageHidesTheTagBeyondTheLimit) {
  const std::string page = OversizeStatusPage(0x42);
  const HttpReply reply = ParseReply(page);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(reply.body.size()));
  // find returns npos when there is no tag, and that is greater than the limit too. The digits
  // check that follows proves that the tag is really there.
  EXPECT_GT(page.find("<in>"), kPluginReplyLimit);
  EXPECT_EQ(DigitsAfterTag(page), "01000010");
}

// The bytes are random, so a status line or a tag could turn up by chance in a few seeds only. Two
// hundred fixed seeds make that likelier to show, and the seed in the message repeats the failure.
TEST(FaultReplies, GarbageIsNeitherHttpNorTagged) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::mt19937 rng(seed);
    const std::string bytes = GarbageBytes(rng);
    ASSERT_GE(bytes.size(), 256u) << seed;
    EXPECT_NE(bytes.compare(0, 5, "HTTP/"), 0) << seed;
    EXPECT_EQ(bytes.find("<in>"), std::string::npos) << seed;
  }
}

// Each entry is the offset one past the end of a piece. The offsets must rise strictly, with
// pieces of 1 to kFragmentSize bytes, and the last one must be the page's size, so that no byte is
// lost or sent twice.
TEST(FaultReplies, FragmentsCutThroughTheTagAndDigits) {
  const std::string page = StatusPage(0xA5);
  const std::vector<std::size_t> ends = FragmentEnds(page);
  ASSERT_GT(ends.size(), 2u);
  EXPECT_EQ(ends.back(), page.size());
  std::size_t previous = 0;
  for (std::size_t end : ends) {
    EXPECT_GT(end, previous);
    EXPECT_LE(end - previous, kFragmentSize);
    previous = end;
  }
  const std::size_t tag = page.find("<in>");
  // Both bounds are exclusive: a cut exactly at either edge leaves the tag or the digits in one
  // piece. The tag takes 4 characters and the digits the next 8, hence tag + 4 to tag + 12.
  const auto cutWithin = [&](std::size_t from, std::size_t to) {
    return std::any_of(ends.begin(), ends.end(),
                       [&](std::size_t end) { return end > from && end < to; });
  };
  EXPECT_TRUE(cutWithin(tag, tag + 4)) << "no cut inside the tag";
  EXPECT_TRUE(cutWithin(tag + 4, tag + 12)) << "no cut inside the digits";
  EXPECT_EQ(FragmentEnds(""), std::vector<std::size_t>{});
}

// The prefix stops directly before the tag, so the client gets part of a page but never the start
// of the state.
TEST(FaultReplies, ResetComesBeforeTheTag) {
  const std::string page = StatusPage(0xFF);
  const std::size_t prefix = ResetPrefixLength(page);
  EXPECT_GT(prefix, 0u);
  EXPECT_EQ(page.substr(0, prefix).find("<in>"), std::string::npos);
  EXPECT_EQ(page.compare(prefix, 4, "<in>"), 0);
  // Bytes without a tag are cut in the middle: half of six is 3.
  EXPECT_EQ(ResetPrefixLength("abcdef"), 3u);
}

// The cut lies behind the 4 characters of the tag and 4 of the 8 digits, so at tag + 8. For
// 11010010 the client sees "<in>1101".
TEST(FaultReplies, DigitCutBreaksOffHalfwayThroughTheDigits) {
  const std::string page = StatusPage(0xD2);  // 11010010
  const std::size_t cut = DigitCutLength(page);
  const std::size_t tag = page.find("<in>");
  ASSERT_NE(tag, std::string::npos);
  EXPECT_EQ(cut, tag + 8);
  EXPECT_EQ(page.substr(tag, cut - tag), "<in>1101");
  EXPECT_EQ(DigitCutLength("abcdef"), 3u);
}

// kRefuse, kBlackhole and kCloseBeforeReply plan the same whole page as kNone, so PlanReply does
// not express these faults in its plan. kOversize does send digits, though its bytes are not the
// healthy page.
TEST(FaultReplies, EachModePlansItsDelivery) {
  struct Row {
    FaultMode mode;
    Delivery delivery;
    bool sendsDigits;      // what the log reports
    bool wholeStatusPage;  // the bytes are the healthy status page
  };
  const Row rows[] = {
      {FaultMode::kNone, Delivery::kWhole, true, true},
      {FaultMode::kRefuse, Delivery::kWhole, true, true},
      {FaultMode::kBlackhole, Delivery::kWhole, true, true},
      {FaultMode::kCloseBeforeReply, Delivery::kWhole, true, true},
      {FaultMode::kSilent, Delivery::kNever, false, false},
      {FaultMode::kDrip, Delivery::kDrip, true, true},
      {FaultMode::kNoTag, Delivery::kWhole, false, false},
      {FaultMode::kGarbage, Delivery::kWhole, false, false},
      {FaultMode::kOversize, Delivery::kWhole, true, false},
      {FaultMode::kReset, Delivery::kResetAfter, false, false},
      {FaultMode::kResetInDigits, Delivery::kResetAfter, false, false},
      {FaultMode::kStallInDigits, Delivery::kStallAfter, false, false},
      {FaultMode::kFragments, Delivery::kFragments, true, true},
  };
  const std::string page = StatusPage(0xA5);
  std::mt19937 rng(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(FaultModeName(row.mode));
    const FaultReply reply =
        PlanReply(row.mode, RequestKind::kStatus, 0xA5, std::chrono::milliseconds(7), rng);
    EXPECT_EQ(reply.plan.delivery, row.delivery);
    EXPECT_EQ(reply.sendsDigits, row.sendsDigits);
    EXPECT_EQ(reply.plan.bytes == page, row.wholeStatusPage);
  }
  // The table fixes only the way of delivery; this asks for the bytes and timing. kReset and
  // kResetInDigits, for example, share kResetAfter, so the delivery alone cannot tell them apart.
  const auto plan = [&](FaultMode mode) {
    return PlanReply(mode, RequestKind::kStatus, 0xA5, std::chrono::milliseconds(7), rng).plan;
  };
  EXPECT_EQ(plan(FaultMode::kDrip).interval, std::chrono::milliseconds(7));
  EXPECT_EQ(plan(FaultMode::kFragments).pieceEnds, FragmentEnds(page));
  EXPECT_EQ(plan(FaultMode::kReset).bytes, page.substr(0, ResetPrefixLength(page)));
  EXPECT_EQ(plan(FaultMode::kStallInDigits).bytes, page.substr(0, DigitCutLength(page)));
  EXPECT_EQ(plan(FaultMode::kOversize).bytes, OversizeStatusPage(0xA5));
  EXPECT_EQ(plan(FaultMode::kNoTag).bytes, StatusPageWithoutTag());

  // Another path gets its error page and no digits, as from a healthy module.
  const FaultReply notFound =
      PlanReply(FaultMode::kNone, RequestKind::kNotFound, 0xA5, std::chrono::milliseconds(7), rng);
  EXPECT_EQ(notFound.plan.bytes, ReplyFor(RequestKind::kNotFound, 0xA5));
  EXPECT_FALSE(notFound.sendsDigits);
}

TEST(SimOptionsParse, DefaultsMatchTheHelp) {
  const ParseOutcome outcome = ParseCommandLine({});
  ASSERT_EQ(outcome.kind, ParseOutcome::kRun) << outcome.error;
  const SimOptions& o = outcome.options;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.bindText, "127.0.0.1");
  EXPECT_EQ(o.bind.family, AF_INET);
  EXPECT_EQ(o.portFile, "");
  EXPECT_EQ(o.inputMode, InputMode::kFixed);
  EXPECT_EQ(o.inputs, 0);
  EXPECT_EQ(o.stepMs, 2000);
  EXPECT_EQ(o.dripMs, 500);
  EXPECT_EQ(o.fault, FaultMode::kNone);
  EXPECT_FALSE(o.log);
}

TEST(SimOptionsParse, EveryOptionLandsInItsField) {
  const ParseOutcome outcome = ParseCommandLine(
      {"--port", "8080", "--bind", "::1", "--port-file", "/tmp/p", "--inputs", "11000000", "--walk",
       "--step-ms", "20", "--fault", "drip", "--drip-ms", "7", "--log"});
  ASSERT_EQ(outcome.kind, ParseOutcome::kRun) << outcome.error;
  const SimOptions& o = outcome.options;
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.bind.family, AF_INET6);
  EXPECT_EQ(o.portFile, "/tmp/p");
  // A start value and --walk can be given together: the mode becomes kWalk and the inputs are
  // still stored, 11000000 as 0xC0.
  EXPECT_EQ(o.inputs, 0xC0);
  EXPECT_EQ(o.inputMode, InputMode::kWalk);
  EXPECT_EQ(o.stepMs, 20);
  EXPECT_EQ(o.fault, FaultMode::kDrip);
  EXPECT_EQ(o.dripMs, 7);
  EXPECT_TRUE(o.log);
  EXPECT_EQ(ParseCommandLine({"--stdin"}).options.inputMode, InputMode::kStdin);
  // --help decides the outcome even when valid options stand before it.
  EXPECT_EQ(ParseCommandLine({"--port", "1", "--help"}).kind, ParseOutcome::kHelp);
}

// The list is written by hand, so a new fault mode has to be added here to be covered. Each name
// must also appear in the usage text, which keeps the help in step with what the parser accepts.
TEST(SimOptionsParse, FaultNamesRoundTrip) {
  for (FaultMode mode :
       {FaultMode::kNone, FaultMode::kRefuse, FaultMode::kBlackhole, FaultMode::kSilent,
        FaultMode::kDrip, FaultMode::kNoTag, FaultMode::kGarbage, FaultMode::kOversize,
        FaultMode::kReset, FaultMode::kResetInDigits, FaultMode::kStallInDigits,
        FaultMode::kFragments, FaultMode::kCloseBeforeReply}) {
    SCOPED_TRACE(FaultModeName(mode));
    EXPECT_EQ(FaultModeFromName(FaultModeName(mode)), mode);
    EXPECT_NE(UsageText().find(FaultModeName(mode)), std::string::npos);
  }
}

}  // namespace
}  // namespace pinwatch::sim::testing
