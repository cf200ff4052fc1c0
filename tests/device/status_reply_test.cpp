// The pure parts of the device link: the request text, the reading of the input
// byte from a reply, and the lock and stop signal the polling thread relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "device/mutex.h"
#include "device/status_exchange.h"
#include "device/stop_signal.h"

namespace pinwatch {
namespace {

constexpr int kNoState = -1;

struct ReplyCase {
  const char* name;
  std::string reply;
  int state;  // kNoState when the reply holds no tag
};

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }

class ReadInputStateTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadInputStateTest, ReadsTheByteAfterTheFirstTag) {
  const ReplyCase& row = GetParam();
  const std::optional<std::uint8_t> state = ReadInputState(row.reply.c_str());
  if (row.state == kNoState) {
    EXPECT_FALSE(state.has_value()) << "read " << int{state.value_or(0)};
  } else {
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(int{*state}, row.state);
  }
}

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

INSTANTIATE_TEST_SUITE_P(Replies, ReadInputStateTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(StatusRequest, AsksForTheStatusPageAndACloseWithTheConfiguredHost) {
  char request[kRequestBufferSize];
  const std::size_t length = FormatStatusRequest(request, "127.0.0.1");
  const std::string expected =
      "GET /stat.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(std::string(request), expected);
  EXPECT_EQ(length, expected.size());
}

TEST(StatusRequest, HostNameIsUsedAsConfiguredWithoutPort) {
  char request[kRequestBufferSize];
  FormatStatusRequest(request, "pe08.example");
  EXPECT_NE(std::strstr(request, "\r\nHost: pe08.example\r\n"), nullptr) << request;
}

TEST(StatusRequest, OverlongHostIsCutWithinTheBuffer) {
  struct Guarded {
    char request[kRequestBufferSize];
    char guard[16];
  } buffer{};
  std::memset(&buffer, 'Z', sizeof buffer);
  const std::string host(20000, 'h');
  const std::size_t length = FormatStatusRequest(buffer.request, host.c_str());
  EXPECT_EQ(length, kRequestBufferSize - 1);
  EXPECT_EQ(buffer.request[kRequestBufferSize - 1], '\0');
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherHasIt.load()) << "one Unlock released a lock taken twice";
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
  EXPECT_FALSE(stop.WaitFor(1));
}

TEST(StopSignalTest, RequestCutsAWaitShort) {
  StopSignal stop;
  const auto start = std::chrono::steady_clock::now();
  std::thread requester([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.Request();
  });
  EXPECT_TRUE(stop.WaitFor(60000));
  requester.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(stop.IsRequested());
}

TEST(StopSignalTest, RequestMadeBeforeTheWaitIsNotMissedAndResetClearsIt) {
  StopSignal stop;
  stop.Request();
  EXPECT_TRUE(stop.WaitFor(60000));
  stop.Reset();
  EXPECT_FALSE(stop.IsRequested());
  EXPECT_FALSE(stop.WaitFor(1));
}

}  // namespace
}  // namespace pinwatch
