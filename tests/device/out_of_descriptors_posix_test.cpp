// The device when the process has no file descriptor left (a host that leaks them):
// the stop signal cannot get its eventfd, a poll cannot get its socket. Nothing
// hangs or fails silently: every wait still ends by its bound, the failure is
// logged, and polling works again once descriptors are back.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device/stop_signal.h"
#include "event_log.h"
#include "fake_module.h"
#include "support/system_resolver.h"

namespace pinwatch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// While it exists, no new descriptor can be had: the limit is lowered to the lowest
// free descriptor number, so every slot below it is taken and none above allowed.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) {
      return;
    }
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoDescriptorsLeft() { Restore(); }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

  // The limit could be lowered, and a descriptor is then refused.
  bool active() const {
    if (!lowered_) {
      return false;
    }
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
      ::close(probe);
      return false;
    }
    return true;
  }
  void Restore() {
    if (lowered_) {
      setrlimit(RLIMIT_NOFILE, &saved_);
      lowered_ = false;
    }
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

TEST(StopSignalWithoutDescriptor, StillSignalsAndEveryWaitEndsByItsBound) {
  NoDescriptorsLeft exhausted;
  ASSERT_TRUE(exhausted.active()) << "could not use up the descriptors";
  StopSignal stop;
  exhausted.Restore();
  EXPECT_EQ(StopSignal::NativeWait(stop).event(), kNoNativeEvent);
  // A socket wait watches the signal too: here the socket alone.
  test::FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(test::FakeModule::Mode::kSilent);
  const SocketHandle client = test::ConnectToLoopback(module.port());
  ASSERT_NE(client, kInvalidSocket);

  // Unset: the wait runs its length and ends.
  auto start = Clock::now();
  EXPECT_FALSE(stop.WaitUntil(start + milliseconds(30)));
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_EQ(static_cast<int>(WaitSocket(client, SocketWait::kReadable, DeadlineAfter(30), &stop)),
            static_cast<int>(WaitResult::kTimedOut));

  // A request made during a wait is late, never lost: seen when the wait ends.
  std::thread requester([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop.Request();
  });
  start = Clock::now();
  const bool seen = stop.WaitUntil(DeadlineAfter(300));
  requester.join();
  EXPECT_TRUE(seen);
  EXPECT_LT(Clock::now() - start, seconds(5)) << "the wait outlived its bound";
  EXPECT_TRUE(stop.IsRequested());
  EXPECT_TRUE(stop.WaitUntil(DeadlineAfter(600000))) << "a request already made is seen at once";
  EXPECT_EQ(
      static_cast<int>(WaitSocket(client, SocketWait::kReadable, DeadlineAfter(600000), &stop)),
      static_cast<int>(WaitResult::kStopped));
  SocketClose(client);
  stop.Reset();
  EXPECT_FALSE(stop.IsRequested());
}

// A device built while out of descriptors never gets its stop event: it starts
// (natively there is no socket library to fail), each poll logs that no socket was
// to be had and makes no tick, and Stop ends the thread within a pass. Once
// descriptors are back, the next Start polls the module at once and delivers its
// state.
TEST(DeviceWithoutDescriptors, StartsLogsTheMissingSocketAndRecovers) {
  test::FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(test::FakeModule::Mode::kAnswer, {test::StatusPage("00111100")});
  test::EventLog log;
  {
    NoDescriptorsLeft exhausted;
    ASSERT_TRUE(exhausted.active()) << "could not use up the descriptors";
    Device device;
    log.Attach(device);
    DeviceTiming timing;
    timing.passMs = 2;
    device.SetTiming(timing);
    device.Configure("127.0.0.1", module.port(), 20);
    ASSERT_EQ(device.Start(), 0);
    const bool failed = log.WaitFor("Failed to create socket", 3);
    auto start = Clock::now();
    EXPECT_EQ(device.Stop(), 0);
    EXPECT_LT(Clock::now() - start, seconds(2)) << "Stop waited for more than a pass";
    ASSERT_TRUE(failed) << ::testing::PrintToString(log.events());
    EXPECT_FALSE(device.IsRunning());
    EXPECT_EQ(log.CountPrefix("state "), 0u);
    EXPECT_EQ(log.Count("Device: ka thread terminated"), 1u);
    // Ten passes to a period of 20 ms: the pass without a socket makes no tick, the
    // nine after it do.
    const std::vector<std::string> events = log.events();
    std::vector<int> ticksBetween;
    int ticks = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i] == "Failed to create socket") {
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1], "Device: Connect to 127.0.0.1:" + std::to_string(module.port()));
        if (ticks >= 0) {
          ticksBetween.push_back(ticks);
        }
        ticks = 0;
      } else if (events[i] == test::EventLog::kTick && ticks >= 0) {
        ++ticks;
      }
    }
    ASSERT_GE(ticksBetween.size(), 2u);
    EXPECT_EQ(ticksBetween[0], 9);
    EXPECT_EQ(ticksBetween[1], 9);

    exhausted.Restore();
    log.Clear();
    ASSERT_EQ(device.Start(), 0);
    const bool polled = log.WaitFor(test::EventLog::State(0x3C), 1);
    start = Clock::now();
    EXPECT_EQ(device.Stop(), 0);
    EXPECT_LT(Clock::now() - start, seconds(2)) << "Stop waited for more than a pass";
    EXPECT_TRUE(polled) << ::testing::PrintToString(log.events());
    EXPECT_EQ(log.Count("Failed to create socket"), 0u);
  }
}

// A named module while out of descriptors: the lookup's own event cannot be made
// either, so its wait runs to the bound, and the resolver, which cannot open what it
// reads, fails; the poll logs a resolve failure and connects nowhere. With
// descriptors back the name resolves and the module is polled.
TEST(DeviceWithoutDescriptors, NameLookupFailsByItsBoundAndResolvesOnceTheyAreBack) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  test::FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(test::FakeModule::Mode::kAnswer, {test::StatusPage("11000011")});
  test::EventLog log;
  Device device;
  log.Attach(device);
  DeviceTiming timing;
  timing.passMs = 2;
  timing.resolveTimeoutMs = 300;
  device.SetTiming(timing);
  device.Configure("localhost", module.port(), 20);  // in the hosts file
  const std::string failed = "Failed to resolve host address, WSA error ";
  // A lookup that works first. Under UBSan this also leaves the lookup's type checked:
  // the sanitizer needs descriptors of its own to check a type it meets for the first
  // time, and reports the object as invalid when there are none.
  ASSERT_EQ(device.Start(), 0);
  const bool polledBefore = log.WaitFor(test::EventLog::State(0xC3), 1);
  device.Stop();
  ASSERT_TRUE(polledBefore) << ::testing::PrintToString(log.events());
  log.Clear();
  {
    NoDescriptorsLeft exhausted;
    ASSERT_TRUE(exhausted.active()) << "could not use up the descriptors";
    ASSERT_EQ(device.Start(), 0);
    const bool logged = log.WaitForPrefix(failed, 1);
    auto start = Clock::now();
    EXPECT_EQ(device.Stop(), 0);
    EXPECT_LT(Clock::now() - start, seconds(2)) << "Stop waited for the lookup";
    ASSERT_TRUE(logged) << ::testing::PrintToString(log.events());
  }
  EXPECT_EQ(log.Count("Connected to device"), 0u);
  for (const std::string& event : log.events()) {
    if (event.compare(0, failed.size(), failed) == 0) {
      EXPECT_NE(event, failed + "0");
    }
  }
  ASSERT_EQ(device.Start(), 0);
  const bool polled = log.WaitFor(test::EventLog::State(0xC3), 1);
  device.Stop();
  EXPECT_TRUE(polled) << ::testing::PrintToString(log.events());
}

}  // namespace
}  // namespace pinwatch
