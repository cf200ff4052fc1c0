// The pure parts of the device link: the request text, the reading of the input
// byte from a reply and the judging of a reply by how it ended, and the lock and
// the stop signal the polling thread relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "device/device_timing.h"
#include "device/status_exchange.h"
#include "device/stop_signal.h"

namespace pinwatch {
namespace {

// Table-driven tests feed fixed reply texts to JudgeReply and ScanInputState and compare the
// verdict and the decoded byte. The first table goes through ReadClosedReply, which treats each
// text as ended by an orderly close; the second names the ending itself, because the same bytes
// can count as a state or as a broken reply depending on it. The remaining tests pin the default
// timing figures, the exact bytes of the request and its cut at the buffer's end, and the lock and
// stop signal, which they exercise with a second thread where waiting matters.
constexpr int kNoState = -1;

// The reply is a std::string so that a row can hold a NUL byte; such a row has to give its length,
// as a plain literal would end at the NUL.
struct ReplyCase {
  const char* name;
  std::string reply;
  int state;  // kNoState when the reply holds no tag
};

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }

// The input byte of a reply the module ended with its orderly close, as the
// exchange reads it: the NUL-terminated text up to its first NUL.
std::optional<std::uint8_t> ReadClosedReply(const char* reply) {
  // strlen drops everything from the first NUL on: the 15 bytes of text_after_nul_ignored shrink
  // to the 2 of "ok", so the tag behind the NUL is not seen.
  const ReplyReading reading = JudgeReply(reply, std::strlen(reply), ReplyEnd::kClosed);
  // Every verdict but kState becomes nullopt here, so a reply without a tag and an empty reply
  // look alike; JudgeReplyTest tells them apart.
  if (reading.verdict != ReplyVerdict::kState) {
    return std::nullopt;
  }
  return reading.state;
}

class ReadInputStateTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadInputStateTest, ReadsTheByteAfterTheFirstTag) {
  const ReplyCase& row = GetParam();
  const std::optional<std::uint8_t> state = ReadClosedReply(row.reply.c_str());
  if (row.state == kNoState) {
    // int{} makes a failure print a number, since a std::uint8_t would be streamed as a character.
    EXPECT_FALSE(state.has_value()) << "read " << int{state.value_or(0)};
  } else {
    // ASSERT rather than EXPECT: the next line dereferences the optional, which must not be empty.
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(int{*state}, row.state);
  }
}

// The first digit is bit 7 and digits not reached stay 0: "10000001" is 128 + 1 = 129, and "11" at
// the end of the text is 128 + 64 = 192. A character other than 0 or 1 ends the scan, so
// "10x11111" gives 128 whatever follows the x. A ninth digit is ignored: "000000011" is read as
// 00000001.
const ReplyCase kReplyCases[] = {
    {"all_zero", "<in>00000000</in>", 0},
    {"all_one", "<in>11111111</in>", 255},
    {"first_and_last", "<body><in>10000001</in></body>", 129},
    {"first_digit_is_bit_7", "<in>01000000", 64},
    {"one_digit_then_bracket", "<in>1</in>", 128},
    {"scan_stops_at_x", "<in>10x11111", 128},
    {"scan_stops_at_blank", "<in> 1111111", 0},
    {"scan_stops_at_end_of_text", "<in>11", 192},
    {"tag_at_end_of_text", "<in>", 0},
    {"only_eight_digits", "<in>000000011", 1},
    {"only_first_tag_counts", "<in>00000001</in> <in>11111111</in>", 1},
    {"tag_in_headers_counts", "HTTP/1.1 200 OK\r\nX: <in>00000010\r\n\r\n<in>11111111", 2},
    {"no_tag_with_status_200", "HTTP/1.1 200 OK\r\n\r\n<html><p>ok</p></html>", kNoState},
    {"tag_is_case_sensitive", "<IN>11111111", kNoState},
    {"broken_tag", "<in 11111111 in>11111111", kNoState},
    {"text_after_nul_ignored", std::string("ok\0<in>11111111", 15), kNoState},
    {"empty", "", kNoState},
};

// The row name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ReadInputStateTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& row) {
                           return std::string(row.param.name);
                         });

// Rows that expect a verdict other than kState leave out the state; the test does not compare it
// for them.
struct JudgeCase {
  const char* name;
  std::string reply;  // what arrived, all of it
  ReplyEnd end;
  ReplyVerdict verdict;
  int state = kNoState;  // for kState
};

void PrintTo(const JudgeCase& row, std::ostream* out) { *out << row.name; }

class JudgeReplyTest : public ::testing::TestWithParam<JudgeCase> {};

// Eight digits are complete however the reply ended. Fewer digits that run to the last byte count
// after kClosed alone: "<in>1101" is then 128 + 64 + 16 = 208, while a reset, a timeout or a full
// buffer gives kCutInsideDigits.
TEST_P(JudgeReplyTest, OnlyAnOrderlyCloseVouchesForDigitsThatRunToTheEnd) {
  const JudgeCase& row = GetParam();
  char reply[10000] = {};  // 9999 bytes of reply and a NUL
  // Strictly less, so that at least one zero byte of the array stays behind the copied reply.
  ASSERT_LT(row.reply.size(), sizeof reply);
  // memcpy with the row's own size keeps NUL bytes inside a reply, where a string copy would stop
  // at the first.
  std::memcpy(reply, row.reply.data(), row.reply.size());
  const ReplyReading reading = JudgeReply(reply, row.reply.size(), row.end);
  // Compared as ints so that a failure prints plain numbers.
  EXPECT_EQ(static_cast<int>(reading.verdict), static_cast<int>(row.verdict));
  if (row.verdict == ReplyVerdict::kState) {
    EXPECT_EQ(int{reading.state}, row.state);
  }
}

// A byte that is no digit, a NUL included, ends the digits for good, so what follows cannot change
// the state even after a reset: "11", NUL, "1" gives 192. That literal is split because "\01"
// would be read as one octal escape. For a timeout, an empty reply and one with text but no tag
// have separate verdicts.
const JudgeCase kJudgeCases[] = {
    {"eight_digits_then_close", "<in>11010010", ReplyEnd::kClosed, ReplyVerdict::kState, 210},
    {"eight_digits_then_reset", "<in>11010010", ReplyEnd::kFailed, ReplyVerdict::kState, 210},
    {"eight_digits_then_bound", "<in>11010010", ReplyEnd::kTimedOut, ReplyVerdict::kState, 210},
    {"eight_digits_fill_the_buffer", "<in>11010010", ReplyEnd::kBufferFull, ReplyVerdict::kState,
     210},
    {"four_digits_then_close", "<in>1101", ReplyEnd::kClosed, ReplyVerdict::kState, 208},
    {"four_digits_then_reset", "<in>1101", ReplyEnd::kFailed, ReplyVerdict::kCutInsideDigits},
    {"four_digits_then_bound", "<in>1101", ReplyEnd::kTimedOut, ReplyVerdict::kCutInsideDigits},
    {"four_digits_fill_the_buffer", "<in>1101", ReplyEnd::kBufferFull,
     ReplyVerdict::kCutInsideDigits},
    {"tag_then_close", "x<in>", ReplyEnd::kClosed, ReplyVerdict::kState, 0},
    {"tag_then_reset", "x<in>", ReplyEnd::kFailed, ReplyVerdict::kCutInsideDigits},
    {"non_digit_then_reset", "<in>1101<", ReplyEnd::kFailed, ReplyVerdict::kState, 208},
    {"non_digit_then_bound", "<in>10x1", ReplyEnd::kTimedOut, ReplyVerdict::kState, 128},
    {"nul_byte_among_the_digits_then_reset",
     std::string("<in>11\0"
                 "1",
                 8),
     ReplyEnd::kFailed, ReplyVerdict::kState, 192},
    {"half_a_tag_then_reset", "HTTP/1.1 200 OK\r\n\r\n<i", ReplyEnd::kFailed, ReplyVerdict::kNoTag},
    {"no_tag_then_close", "HTTP/1.1 200 OK\r\n\r\n", ReplyEnd::kClosed, ReplyVerdict::kNoTag},
    {"only_nul_bytes_then_close", std::string(3, '\0'), ReplyEnd::kClosed, ReplyVerdict::kNoTag},
    {"nothing_then_bound", "", ReplyEnd::kTimedOut, ReplyVerdict::kNoReplyInTime},
    {"no_tag_then_bound", "HTTP/1.1 200 OK\r\n\r\n<ht", ReplyEnd::kTimedOut,
     ReplyVerdict::kNoTagInTime},
    {"nothing_then_close", "", ReplyEnd::kClosed, ReplyVerdict::kClosedWithoutReply},
    {"nothing_then_reset", "", ReplyEnd::kFailed, ReplyVerdict::kClosedWithoutReply},
};

INSTANTIATE_TEST_SUITE_P(Replies, JudgeReplyTest, ::testing::ValuesIn(kJudgeCases),
                         [](const ::testing::TestParamInfo<JudgeCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ScanInputState, ScanEndsAtTheGivenLengthNotAtTheText) {
  const char reply[] = "<in>11111111";
  // Eight bytes hold the four of the tag and four digits, so the value is 11110000 and the scan
  // reports that it was cut, although more digits follow in memory.
  const InputScan cut = ScanInputState(reply, 8);
  EXPECT_TRUE(cut.tagFound);
  EXPECT_TRUE(cut.cutShort);
  EXPECT_EQ(int{cut.value}, 0xF0);
  // Less one for the literal's NUL: 12 bytes, the tag and all eight digits.
  const InputScan whole = ScanInputState(reply, sizeof reply - 1);
  EXPECT_FALSE(whole.cutShort);
  EXPECT_EQ(int{whole.value}, 0xFF);
  // The tag must lie within the bytes too.
  EXPECT_FALSE(ScanInputState(reply, 3).tagFound);
}

// The product's timing, which every test that shortens it starts from: a pass of
// 20 ms, 3000 ms for a lookup, a connect, a send and a silent reply, 5000 ms for a
// whole reply.
TEST(DeviceTimingDefaults, AreTheProductsFigures) {
  const DeviceTiming timing;
  EXPECT_EQ(timing.passMs, 20);
  EXPECT_EQ(timing.resolveTimeoutMs, 3000);
  EXPECT_EQ(timing.connectTimeoutMs, 3000);
  EXPECT_EQ(timing.sendTimeoutMs, 3000);
  EXPECT_EQ(timing.replyIdleMs, 3000);
  EXPECT_EQ(timing.replyTotalMs, 5000);
}

TEST(StatusRequest, AsksForTheStatusPageAndACloseWithTheConfiguredHost) {
  char request[16384];
  const std::size_t length = FormatStatusRequest(request, "127.0.0.1");
  const std::string expected =
      "GET /stat.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(std::string(request), expected);
  // The returned length does not count the terminating NUL.
  EXPECT_EQ(length, expected.size());
}

TEST(StatusRequest, HostNameIsUsedAsConfiguredWithoutPort) {
  char request[16384];
  FormatStatusRequest(request, "pe08.example");
  // The line break straight after the name shows that no port was appended.
  EXPECT_NE(std::strstr(request, "\r\nHost: pe08.example\r\n"), nullptr) << request;
}

TEST(StatusRequest, OverlongHostIsCutWithinTheBuffer) {
  // The guard lies directly behind the request, as char arrays need no padding between them, so a
  // write past the end lands in it.
  struct Guarded {
    char request[16384];
    char guard[16];
  } buffer{};
  std::memset(&buffer, 'Z', sizeof buffer);
  const std::string host(20000, 'h');
  const std::size_t length = FormatStatusRequest(buffer.request, host.c_str());
  // 16384 bytes less one for the NUL: the length is what was written, not what the 20000-byte host
  // would have needed.
  EXPECT_EQ(length, 16383u);
  EXPECT_EQ(buffer.request[16383], '\0');
  EXPECT_EQ(std::string(buffer.request, 30), "GET /stat.php HTTP/1.1\r\nHost: ");
  EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(16, 'Z'));
}

TEST(MutexTest, OwnerMayLockAgainAndOthersWaitForTheLastUnlock) {
  Mutex mutex;
  std::atomic<bool> otherHasIt{false};
  mutex.Lock();
  mutex.Lock();  // re-entrant: must not deadlock
  std::thread other([&] {
    ScopedLock<Mutex> lock(mutex);
    otherHasIt.store(true);
  });
  mutex.Unlock();
  // Gives the other thread time to reach the lock. A slow machine cannot make the next check fail,
  // because this thread still holds the mutex once.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherHasIt.load()) << "one Unlock released a lock taken twice";
  // Has to come before the join: the other thread cannot end until it gets the lock.
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(otherHasIt.load());
  {
    // The scope guard released it: taking it here must not block.
    ScopedLock<Mutex> lock(mutex);
  }
}

TEST(StopSignalTest, WaitTimesOutWithoutRequest) {
  StopSignal stop;
  EXPECT_FALSE(stop.IsRequested());
  EXPECT_FALSE(stop.WaitUntil(DeadlineAfter(1)));
}

TEST(StopSignalTest, RequestCutsAWaitShort) {
  StopSignal stop;
  const auto start = std::chrono::steady_clock::now();
  std::thread requester([&] {
    // The pause lets the main thread enter its wait first, so that the request has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.Request();
  });
  EXPECT_TRUE(stop.WaitUntil(DeadlineAfter(60000)));
  requester.join();
  // The bound lies far above the 10 ms pause and far below the 60 s deadline, so a wait that slept
  // on to its deadline fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(stop.IsRequested());
}

TEST(StopSignalTest, RequestMadeBeforeTheWaitIsNotMissedAndResetClearsIt) {
  StopSignal stop;
  stop.Request();
  // The request is remembered: this wait returns true although nobody signals while it runs.
  EXPECT_TRUE(stop.WaitUntil(DeadlineAfter(60000)));
  stop.Reset();
  EXPECT_FALSE(stop.IsRequested());
  EXPECT_FALSE(stop.WaitUntil(DeadlineAfter(1)));
}

}  // namespace
}  // namespace pinwatch
