// The device's failure paths that a healthy loopback never takes: no socket library,
// a name that does not resolve, no socket, no send time-out. The socket calls are
// swapped in the device's call table; everything else is real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>

#include "device/device.h"
#include "device/socket_calls.h"
#include "event_log.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;

constexpr int kPeriodMs = 40;

DeviceTiming FastPasses() {
  DeviceTiming timing;
  timing.passMs = 2;
  timing.connectTimeoutMs = 500;
  timing.replyIdleMs = 200;
  timing.replyTotalMs = 500;
  return timing;
}

// Counts what the device asks of the socket library; the tests' replacements
// report through it. Atomics: the polling thread calls some of them.
struct Calls {
  static inline std::atomic<int> starts{0};
  static inline std::atomic<int> stops{0};
  static void Reset() {
    starts = 0;
    stops = 0;
  }
  static int CountedStart() {
    ++starts;
    return SocketLibraryStart();
  }
  static void CountedStop() {
    ++stops;
    SocketLibraryStop();
  }
};

class DeviceSocketFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ActiveDeviceSocketCalls();
    Calls::Reset();
    ActiveDeviceSocketCalls().libraryStart = &Calls::CountedStart;
    ActiveDeviceSocketCalls().libraryStop = &Calls::CountedStop;
    log_.Attach(device_);
    device_.SetTiming(FastPasses());
    // Never reached: every test fails the connection before it is made.
    device_.Configure("127.0.0.1", 9, kPeriodMs);
  }
  void TearDown() override {
    device_.Stop();
    ActiveDeviceSocketCalls() = saved_;
  }

  DeviceSocketCalls saved_;
  EventLog log_;
  Device device_;
};

TEST_F(DeviceSocketFailureTest, NoSocketLibraryMeansNoThreadAndNoRelease) {
  ActiveDeviceSocketCalls().libraryStart = [] {
    ++Calls::starts;
    return 10091;  // WSASYSNOTREADY
  };
  EXPECT_EQ(device_.Start(), 1);
  EXPECT_FALSE(device_.IsRunning());
  EXPECT_EQ(log_.Count("WSAStartup failed: 10091"), 1u);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device_.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "Stop waited for a thread that never started";
  EXPECT_EQ(Calls::stops.load(), 0) << "released a library start that had failed";
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Start"), 0u);
  EXPECT_EQ(log_.Count("Device: ka thread terminated"), 1u);
}

TEST_F(DeviceSocketFailureTest, EachLibraryStartIsReleasedExactlyOnce) {
  ActiveDeviceSocketCalls().resolveHost = [](const char*, int, SocketAddress*) { return 11001; };
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_EQ(device_.Start(), 0);
    ASSERT_TRUE(log_.WaitFor("ConnKeepaliveProc Start", static_cast<std::size_t>(cycle)));
    device_.Stop();
    EXPECT_EQ(Calls::starts.load(), cycle);
    EXPECT_EQ(Calls::stops.load(), cycle);
  }
  device_.Stop();  // a Stop without a Start releases nothing
  EXPECT_EQ(Calls::stops.load(), 3);
}

struct ConnectFailure {
  const char* name;
  const char* logLine;
  void (*inject)(DeviceSocketCalls&);
};

void PrintTo(const ConnectFailure& row, std::ostream* out) { *out << row.name; }

class DeviceConnectFailureTest : public DeviceSocketFailureTest,
                                 public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(DeviceConnectFailureTest, IsLoggedOncePerPeriodAndDeliversNothing) {
  GetParam().inject(ActiveDeviceSocketCalls());
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(GetParam().logLine, 3)) << ::testing::PrintToString(log_.events());
  device_.Stop();

  const std::vector<std::string> events = log_.events();
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
  EXPECT_EQ(log_.Count("Connected to device"), 0u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == GetParam().logLine) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(events[i - 1], "Device: Connect to 127.0.0.1:9") << "one attempt, one line";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SocketCalls, DeviceConnectFailureTest,
    ::testing::Values(ConnectFailure{"NameNotResolved",
                                     "Failed to resolve host address, WSA error 11001",
                                     [](DeviceSocketCalls& calls) {
                                       calls.resolveHost = [](const char*, int, SocketAddress*) {
                                         return 11001;  // WSAHOST_NOT_FOUND
                                       };
                                     }},
                      ConnectFailure{"NoSocket", "Failed to create socket",
                                     [](DeviceSocketCalls& calls) {
                                       calls.openStreamSocket = [](int) { return kInvalidSocket; };
                                     }},
                      ConnectFailure{"NoSendTimeout", "Failed to set socket send timeout",
                                     [](DeviceSocketCalls& calls) {
                                       calls.setSendTimeout = [](SocketHandle, int) {
                                         return false;
                                       };
                                     }}),
    [](const ::testing::TestParamInfo<ConnectFailure>& row) {
      return std::string(row.param.name);
    });

}  // namespace
}  // namespace pinwatch::test
