// The device's failure paths that a healthy loopback never takes: no socket library,
// a name that does not resolve, a resolver that never answers, no socket, no send
// time-out. The socket calls are swapped in the device's call table; everything
// else is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/host_callbacks.h"
#include "device/device.h"
#include "device/socket_calls.h"
#include "event_log.h"
#include "fake_module.h"
#include "loopback.h"
#include "opened_sockets.h"
#include "planted_lookup.h"
#include "silent_resolver.h"
#include "support/heap_hook.h"
#include "support/scoped_swap.h"
#include "support/system_resolver.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kPeriodMs = 40;
// A name no resolver knows (the .invalid domain is reserved for that). The tests
// plant their own lookup for it, but one: that one asks the system's resolver, from
// the loopback-only namespace the tests run in, where no name server is reachable.
constexpr const char kName[] = "pe08.invalid";
// Generous, so that only a hang breaks it on a loaded machine under Wine: Stop takes
// well under a millisecond (the benchmarks measure it), a blocked resolver forever.
constexpr auto kPromptStop = seconds(1);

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
    Calls::Reset();
    ActiveDeviceSocketCalls().libraryStart = &Calls::CountedStart;
    ActiveDeviceSocketCalls().libraryStop = &Calls::CountedStop;
    log_.Attach(device_);
    device_.SetTiming(FastPasses());
    // Never reached: every test fails the connection before it is made.
    device_.Configure("127.0.0.1", 9, kPeriodMs);
  }
  void TearDown() override { device_.Stop(); }

  // The tests change entries at will; the table comes back after the device is gone.
  ScopedSwap<DeviceSocketCalls> socketCalls_{ActiveDeviceSocketCalls()};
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

TEST_F(DeviceSocketFailureTest, ThreadThatCannotBeMadeReleasesTheLibrary) {
  FailAllocationsOnThisThread(true);
  const int started = device_.Start();
  FailAllocationsOnThisThread(false);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(device_.IsRunning());
  EXPECT_EQ(Calls::starts.load(), 1);
  EXPECT_EQ(Calls::stops.load(), 1) << "the library start of a thread that never ran is kept";
}

TEST_F(DeviceSocketFailureTest, EachLibraryStartIsReleasedExactlyOnce) {
  ActiveDeviceSocketCalls().startNameLookup =
      PlantLookUp([](const char*, int, SocketAddress*) { return 11001; });
  device_.Configure(kName, 9, kPeriodMs);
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
  const char* host;
  const char* logLine;
  void (*inject)(DeviceSocketCalls&);
};

void PrintTo(const ConnectFailure& row, std::ostream* out) { *out << row.name; }

class DeviceConnectFailureTest : public DeviceSocketFailureTest,
                                 public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(DeviceConnectFailureTest, IsLoggedOncePerPeriodAndDeliversNothing) {
  GetParam().inject(ActiveDeviceSocketCalls());
  device_.Configure(GetParam().host, 9, kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(GetParam().logLine, 3)) << ::testing::PrintToString(log_.events());
  device_.Stop();

  const std::vector<std::string> events = log_.events();
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
  EXPECT_EQ(log_.Count("Connected to device"), 0u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == GetParam().logLine) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(events[i - 1], std::string("Device: Connect to ") + GetParam().host + ":9")
          << "one attempt, one line";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SocketCalls, DeviceConnectFailureTest,
    ::testing::Values(ConnectFailure{"NameNotResolved", kName,
                                     "Failed to resolve host address, WSA error 11001",
                                     [](DeviceSocketCalls& calls) {
                                       calls.startNameLookup =
                                           PlantLookUp([](const char*, int, SocketAddress*) {
                                             return 11001;  // WSAHOST_NOT_FOUND
                                           });
                                     }},
                      ConnectFailure{"NoSocket", "127.0.0.1", "Failed to create socket",
                                     [](DeviceSocketCalls& calls) {
                                       calls.openStreamSocket = [](int) { return kInvalidSocket; };
                                     }}),
    [](const ::testing::TestParamInfo<ConnectFailure>& row) {
      return std::string(row.param.name);
    });

TEST_F(DeviceSocketFailureTest, RefusedConnectionsLeaveNoSocketOpen) {
  OpenedSockets::Clear();
  ActiveDeviceSocketCalls().openStreamSocket = &OpenedSockets::Open;
  device_.Configure("127.0.0.1", UnusedLoopbackPort(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitForPrefix("Connection failed, WSA error ", 3))
      << ::testing::PrintToString(log_.events());
  device_.Stop();
  const std::vector<SocketHandle> opened = OpenedSockets::All();
  ASSERT_GE(opened.size(), 3u);
  for (const SocketHandle socket : opened) {
    EXPECT_FALSE(SocketIsOpen(socket)) << "socket " << socket << " was left open";
  }
}

// A name server that keeps silent: the lookup blocks on its worker until the test
// is over. Only the wait for it may end, by a stop request or by its bound.
class DeviceResolveTest : public DeviceSocketFailureTest {
 protected:
  void SetUp() override {
    DeviceSocketFailureTest::SetUp();
    SilentResolver::Arm();
    ActiveDeviceSocketCalls().startNameLookup = PlantLookUp(&SilentResolver::LookUp);
  }
  void TearDown() override {
    DeviceSocketFailureTest::TearDown();
    EXPECT_TRUE(SilentResolver::Release(seconds(10))) << "a lookup did not come back";
    EXPECT_TRUE(WaitUntilPlantedLookupsEnded(seconds(10)));
  }
};

TEST_F(DeviceResolveTest, StopIsPromptWhileANameResolves) {
  DeviceTiming timing = FastPasses();
  timing.resolveTimeoutMs = 600000;
  device_.SetTiming(timing);
  device_.Configure(kName, 9, kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(SilentResolver::WaitForBlocked(1, seconds(10)));
  std::this_thread::sleep_for(milliseconds(20));  // well into the wait for the answer

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device_.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptStop);
  EXPECT_FALSE(device_.IsRunning());
  EXPECT_EQ(log_.CountPrefix("Failed to resolve"), 0u) << "a resolution cut short by Stop logs";
  EXPECT_EQ(log_.CountPrefix("Connect"), 0u);
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Exit"), 1u);
  EXPECT_EQ(SilentResolver::calls(), 1);
}

TEST_F(DeviceResolveTest, ResolutionRunningPastItsBoundIsAResolveFailure) {
  DeviceTiming timing = FastPasses();
  timing.resolveTimeoutMs = 30;
  device_.SetTiming(timing);
  device_.Configure(kName, 9, kPeriodMs);
  const std::string failed =
      "Failed to resolve host address, WSA error " + std::to_string(ResolveTimeoutError());
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(failed, 2)) << ::testing::PrintToString(log_.events());
  device_.Stop();

  const std::vector<std::string> events = log_.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == failed) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(events[i - 1], std::string("Device: Connect to ") + kName + ":9");
    }
  }
  EXPECT_EQ(log_.CountPrefix("Connect"), 0u) << "no connect after a failed resolution";
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
  // One lookup at most is outstanding: while the first still hangs, the later polls
  // fail at once without starting another.
  EXPECT_GE(log_.Count(failed), 2u);
  EXPECT_TRUE(SilentResolver::WaitForCalls(1, seconds(10)));
  EXPECT_EQ(SilentResolver::calls(), 1);
}

// An abandoned lookup that has ended is given back by the poll that finds it so,
// which then starts the next one.
TEST_F(DeviceResolveTest, AbandonedLookupThatHasEndedIsGivenBack) {
  DeviceTiming timing = FastPasses();
  timing.resolveTimeoutMs = 30;
  device_.SetTiming(timing);
  device_.Configure(kName, 9, kPeriodMs);
  const std::string failed = "Failed to resolve host address, WSA error ";
  const std::string timedOut = failed + std::to_string(ResolveTimeoutError());
  const std::string answered = failed + std::to_string(SilentResolver::kLateAnswer);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(timedOut, 1)) << ::testing::PrintToString(log_.events());
  ASSERT_TRUE(SilentResolver::Release(seconds(10)));
  // The gate stays open: the next poll's own lookup answers at once.
  const bool asked = log_.WaitFor(answered, 1);
  device_.Stop();
  ASSERT_TRUE(asked) << ::testing::PrintToString(log_.events());
  EXPECT_TRUE(WaitUntilPlantedLookupsEnded(seconds(10)));
  EXPECT_GE(SilentResolver::calls(), 2);
  EXPECT_EQ(PlantedLookupsHeld(), 0) << "an ended lookup was never given back";
}

TEST_F(DeviceResolveTest, DottedAddressNeverAsksTheResolver) {
  device_.Configure("127.0.0.1", UnusedLoopbackPort(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitForPrefix("Connection failed, WSA error ", 2))
      << ::testing::PrintToString(log_.events());
  device_.Stop();
  EXPECT_EQ(SilentResolver::calls(), 0);
  EXPECT_EQ(log_.CountPrefix("Failed to resolve"), 0u);
}

// The system's own resolver, asked for a name in the reserved .invalid domain from
// inside the test's loopback-only namespace (no name server can be reached there):
// the lookup fails by itself, long before its bound, and each poll logs that once
// with the resolver's error and tries no connection.
TEST_F(DeviceSocketFailureTest, NameTheSystemResolverCannotFindIsAResolveFailure) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  DeviceTiming timing = FastPasses();
  timing.resolveTimeoutMs = 600000;  // only the resolver's own answer ends the wait in time
  device_.SetTiming(timing);
  device_.Configure(kName, 9, kPeriodMs);
  const std::string failed = "Failed to resolve host address, WSA error ";
  ASSERT_EQ(device_.Start(), 0);
  const bool logged = log_.WaitForPrefix(failed, 2, seconds(30));
  device_.Stop();
  ASSERT_TRUE(logged) << ::testing::PrintToString(log_.events());

  const std::vector<std::string> events = log_.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].compare(0, failed.size(), failed) == 0) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(events[i - 1], std::string("Device: Connect to ") + kName + ":9");
      unsigned code = 0;
      EXPECT_EQ(
          std::sscanf(events[i].c_str(), "Failed to resolve host address, WSA error %u", &code), 1);
      EXPECT_NE(code, 0u) << events[i];
    }
  }
  EXPECT_EQ(log_.CountPrefix("Connect"), 0u) << "no connect after a failed resolution";
  EXPECT_EQ(log_.CountPrefix("Failed to create socket"), 0u);
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
}

// A host log that records lines without the heap, and lets the polling thread's
// allocations fail from the line "Device: Connect to" of its first poll up to the
// next line it logs: the name lookup that the poll starts finds no memory.
struct StarvedLookupLog {
  static inline std::mutex lock;
  static inline std::vector<std::string> lines;
  static inline std::atomic<int> starved{0};
  static void PINWATCH_CALL Log(void*, const char* text) {
    FailAllocationsOnThisThread(false);
    const std::string line = text;
    {
      std::lock_guard<std::mutex> guard(lock);
      lines.push_back(line);
    }
    if (line.find("Device: Connect to") != std::string::npos && starved.fetch_add(1) == 0) {
      FailAllocationsOnThisThread(true);
    }
  }
  static std::size_t Count(const std::string& fragment) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
  }
};

// A name lookup that cannot start for want of memory is that poll's resolve failure,
// logged with the resolver's "try again"; the next poll looks the name up as usual.
TEST(DeviceNameLookup, LookupWithoutMemoryIsAResolveFailureAndTheNextPollResolves) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(FakeModule::Mode::kAnswer, {StatusPage("00000101")});
  StarvedLookupLog::lines.clear();
  StarvedLookupLog::starved = 0;
  PluginHostCallbacks().SetCallbacks(nullptr, &StarvedLookupLog::Log, nullptr, nullptr);
  std::atomic<int> states{0};
  {
    Device device;
    device.SetStateCallback(
        [](std::uint8_t state, void* count) {
          if (state == 5) {
            ++*static_cast<std::atomic<int>*>(count);
          }
        },
        &states);
    device.SetTiming(FastPasses());
    device.Configure("localhost", module.port(), kPeriodMs);  // in the hosts file
    ASSERT_EQ(device.Start(), 0);
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (states.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    device.Stop();
  }
  PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  EXPECT_GE(states.load(), 1) << "no poll after the starved one got through";
  const std::string failed =
      "Failed to resolve host address, WSA error " + std::to_string(ResolveTimeoutError());
  EXPECT_EQ(StarvedLookupLog::Count(failed), 1u);
  std::lock_guard<std::mutex> guard(StarvedLookupLog::lock);
  const std::vector<std::string>& lines = StarvedLookupLog::lines;
  const auto connect = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Device: Connect to localhost:") != std::string::npos;
  });
  ASSERT_NE(connect, lines.end());
  ASSERT_NE(connect + 1, lines.end());
  EXPECT_NE((connect + 1)->find(failed), std::string::npos) << "the starved poll went on";
}

TEST(DeviceNameLookup, NameIsLookedUpInTheSystemResolver) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(FakeModule::Mode::kAnswer, {StatusPage("01100110")});
  EventLog log;
  Device device;
  log.Attach(device);
  device.SetTiming(FastPasses());
  // In the hosts file: no name server is asked.
  device.Configure("localhost", module.port(), kPeriodMs);
  ASSERT_EQ(device.Start(), 0);
  const bool polled = log.WaitFor(EventLog::State(0x66), 1);
  device.Stop();
  EXPECT_TRUE(polled) << ::testing::PrintToString(log.events());
  EXPECT_EQ(log.CountPrefix("Failed to resolve"), 0u);
}

}  // namespace
}  // namespace pinwatch::test
