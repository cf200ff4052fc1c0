// The bounded operations under the device: a socket wait that a stop request
// wakes, and the resolution of the module's address, a dotted one at once, a name
// on a worker that a stop request or the bound walks away from.
#include "device/name_lookup.h"
#include "device/socket.h"
#include "device/socket_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "fake_module.h"
#include "planted_lookup.h"
#include "silent_resolver.h"
#include "support/scoped_swap.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Only a wait that ignores the stop request gets anywhere near this.
constexpr auto kHang = seconds(10);

// Requests `stop` after `delay`, from a thread of its own.
class DelayedStop {
 public:
  DelayedStop(StopSignal& stop, milliseconds delay)
      : thread_([&stop, delay] {
          std::this_thread::sleep_for(delay);
          stop.Request();
        }) {}
  ~DelayedStop() { thread_.join(); }
  DelayedStop(const DelayedStop&) = delete;
  DelayedStop& operator=(const DelayedStop&) = delete;

 private:
  std::thread thread_;
};

// A client connected to a module that reads the request and says nothing.
class WaitSocketUntilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.listening());
    module_.Behave(FakeModule::Mode::kSilent);
    client_ = ConnectToLoopback(module_.port());
    ASSERT_NE(client_, kInvalidSocket);
  }
  void TearDown() override {
    if (client_ != kInvalidSocket) {
      SocketClose(client_);
    }
  }

  FakeModule module_;
  SocketHandle client_ = kInvalidSocket;
};

TEST_F(WaitSocketUntilTest, StopRequestedDuringTheWaitWakesIt) {
  StopSignal stop;
  const auto start = Clock::now();
  WaitResult result;
  {
    DelayedStop stopper(stop, milliseconds(20));
    result = WaitSocket(client_, SocketWait::kReadable, Clock::now() + seconds(600), &stop);
  }
  EXPECT_EQ(static_cast<int>(result), static_cast<int>(WaitResult::kStopped));
  EXPECT_LT(Clock::now() - start, kHang);
}

TEST_F(WaitSocketUntilTest, ReadinessAndTheDeadlineStillCount) {
  StopSignal stop;
  EXPECT_EQ(static_cast<int>(WaitSocket(client_, SocketWait::kWritable, Clock::now(), &stop)),
            static_cast<int>(WaitResult::kReady))
      << "a connected socket with room to send is writable";
  EXPECT_EQ(static_cast<int>(
                WaitSocket(client_, SocketWait::kReadable, Clock::now() + milliseconds(20), &stop)),
            static_cast<int>(WaitResult::kTimedOut))
      << "a silent module gives nothing to read";
  stop.Request();
  EXPECT_EQ(static_cast<int>(WaitSocket(client_, SocketWait::kWritable, Clock::now(), &stop)),
            static_cast<int>(WaitResult::kStopped))
      << "a stop already requested wins over readiness";
}

TEST_F(WaitSocketUntilTest, AStopThatWokeAWaitLeavesNothingBehindItsReset) {
  StopSignal stop;
  {
    DelayedStop stopper(stop, milliseconds(20));
    ASSERT_EQ(static_cast<int>(
                  WaitSocket(client_, SocketWait::kReadable, Clock::now() + seconds(600), &stop)),
              static_cast<int>(WaitResult::kStopped));
  }
  // A fresh start: the wake-up of the last stop must not end the next wait early.
  stop.Reset();
  const auto start = Clock::now();
  EXPECT_EQ(
      static_cast<int>(WaitSocket(client_, SocketWait::kReadable, start + milliseconds(50), &stop)),
      static_cast<int>(WaitResult::kTimedOut));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  EXPECT_FALSE(stop.WaitUntil(DeadlineAfter(20))) << "the pause between passes, too";
  // And the next stop wakes a wait on the event again (a wait of its own: the module
  // closes this connection 2 s after it, unasked, which would end a socket wait).
  const auto again = Clock::now();
  {
    DelayedStop stopper(stop, milliseconds(20));
    EXPECT_TRUE(stop.WaitUntil(again + seconds(30)));
  }
  EXPECT_LT(Clock::now() - again, kHang);
}

// A lookup that answers at once with 127.0.0.2, an address the dotted path would
// not give for these names (nothing connects to it: the tests only read it).
int InstantLookUp(const char*, int port, SocketAddress* address) {
  const bool parsed = ParseIpv4Address("127.0.0.2", port, address);
  return parsed ? 0 : 1;
}

int FailingLookUp(const char*, int, SocketAddress*) { return 11001; }

int UnexpectedLookUp(const char*, int, SocketAddress*) {
  ADD_FAILURE() << "the resolver was asked";
  return 11001;
}

struct ResolveCase {
  const char* name;
  const char* host;
  LookUpFunction lookUp;
  int timeoutMs;
  int stopAfterMs;  // -1: no stop
  StepEnd outcome;
  int error;
};

void PrintTo(const ResolveCase& row, std::ostream* out) { *out << row.name; }

class ResolveUntilTest : public ::testing::TestWithParam<ResolveCase> {
 protected:
  void SetUp() override { SilentResolver::Arm(); }
  void TearDown() override {
    if (GetParam().lookUp == &SilentResolver::LookUp) {
      // Its worker may reach the resolver only after the wait has given up.
      EXPECT_TRUE(SilentResolver::WaitForCalls(1, kHang));
    }
    EXPECT_TRUE(SilentResolver::Release(kHang)) << "a lookup did not come back";
    EXPECT_TRUE(WaitUntilPlantedLookupsEnded(kHang));
  }
};

TEST_P(ResolveUntilTest, EndsAsTheLookupTheBoundOrTheStopSays) {
  const ResolveCase& row = GetParam();
  StopSignal stop;
  SocketAddress address;
  int error = -1;
  const auto start = Clock::now();
  StepEnd outcome;
  if (row.stopAfterMs == 0) {
    stop.Request();
  }
  {
    std::optional<DelayedStop> stopper;
    if (row.stopAfterMs > 0) {
      stopper.emplace(stop, milliseconds(row.stopAfterMs));
    }
    const ScopedSwap planted(ActiveDeviceSocketCalls().startNameLookup, PlantLookUp(row.lookUp));
    outcome =
        ResolveUntil(row.host, 8080, start + milliseconds(row.timeoutMs), stop, &address, &error);
  }
  EXPECT_LT(Clock::now() - start, kHang);
  EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(row.outcome));
  if (row.outcome != StepEnd::kStopped) {
    EXPECT_EQ(error, row.error);
  }
  if (row.outcome == StepEnd::kDone) {
    SocketAddress expected;
    ASSERT_TRUE(ParseIpv4Address(
        std::strcmp(row.host, "127.0.0.1") == 0 ? "127.0.0.1" : "127.0.0.2", 8080, &expected));
    EXPECT_EQ(address.family, expected.family);
    ASSERT_EQ(address.length, expected.length);
    EXPECT_EQ(std::memcmp(address.bytes, expected.bytes, static_cast<std::size_t>(address.length)),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, ResolveUntilTest,
    ::testing::Values(
        ResolveCase{"dotted_address_without_the_resolver", "127.0.0.1", &UnexpectedLookUp, 600000,
                    -1, StepEnd::kDone, 0},
        ResolveCase{"name_answered", "pe08.invalid", &InstantLookUp, 600000, -1, StepEnd::kDone, 0},
        ResolveCase{"name_not_found", "pe08.invalid", &FailingLookUp, 600000, -1, StepEnd::kFailed,
                    11001},
        ResolveCase{"silent_resolver_runs_into_the_bound", "pe08.invalid", &SilentResolver::LookUp,
                    30, -1, StepEnd::kFailed, ResolveTimeoutError()},
        ResolveCase{"stop_during_the_lookup", "pe08.invalid", &SilentResolver::LookUp, 600000, 20,
                    StepEnd::kStopped, 0},
        ResolveCase{"stop_before_the_lookup", "pe08.invalid", &UnexpectedLookUp, 600000, 0,
                    StepEnd::kStopped, 0}),
    [](const ::testing::TestParamInfo<ResolveCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch::test
