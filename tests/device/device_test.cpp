// Device against a fake module on loopback: the cadence of polls and ticks, the
// logging of failures, the stop sequence and its promptness whatever the module
// does, and that polling neither leaks nor allocates.
#include "device/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/socket_calls.h"
#include "event_log.h"
#include "fake_module.h"
#include "loopback.h"
#include "opened_sockets.h"
#include "support/heap_hook.h"
#include "support/scoped_swap.h"

namespace pinwatch {
namespace {

using test::EventLog;
using test::FakeModule;
using Mode = FakeModule::Mode;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kPassMs = 5;
constexpr int kPeriodMs = 50;
// 50 / 5 gives 10. The cadence tests compare tick counts with this number exactly, so the period
// must stay a whole multiple of the pass length.
constexpr std::size_t kPassesPerPeriod = kPeriodMs / kPassMs;
constexpr const char kConnectionFailed[] = "Connection failed, WSA error ";
// Only a hang breaks this: Stop is meant to take a few milliseconds.
constexpr auto kStopBound = seconds(2);

// A base that tests copy and then change field by field. Its connect and reply bounds of a second
// or more are far longer than a pass, so the cadence is set by passMs and the poll period alone.
DeviceTiming FastTiming() {
  DeviceTiming timing;
  timing.passMs = kPassMs;
  timing.connectTimeoutMs = 1000;
  timing.replyIdleMs = 1000;
  timing.replyTotalMs = 2000;
  return timing;
}

std::string ConnectLine(std::uint16_t port) {
  return "Device: Connect to 127.0.0.1:" + std::to_string(port);
}

// A text shorter than the prefix simply compares unequal, because compare clamps the length and
// position 0 is valid even in an empty string.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Ticks between consecutive events that start with `marker`.
std::vector<std::size_t> TicksBetween(const std::vector<std::string>& events,
                                      const std::string& marker) {
  std::vector<std::size_t> gaps;
  // Ticks before the first marker belong to no gap and are dropped, as are those after the last.
  // So n markers give n - 1 gaps: tick, state, tick, tick, state, tick yields {2}.
  bool seen = false;
  std::size_t ticks = 0;
  for (const std::string& event : events) {
    if (StartsWith(event, marker)) {
      if (seen) {
        gaps.push_back(ticks);
      }
      seen = true;
      ticks = 0;
    } else if (event == EventLog::kTick) {
      ++ticks;
    }
  }
  return gaps;
}

// Finds the first match. A missing event yields events.size(), which sorts after every real index,
// so callers that compare positions need to check separately that the event occurred.
std::size_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == event) {
      return i;
    }
  }
  return events.size();
}

// A listener that never accepts and whose backlog is full, so that a connect to
// it neither succeeds nor fails: the peer's SYNs go unanswered.
class BlackHole {
 public:
  BlackHole() {
    listener_ = test::ListenOnLoopback(0, &port_);
    if (listener_ == kInvalidSocket) {
      return;
    }
    SocketAddress address;
    ParseIpv4Address("127.0.0.1", port_, &address);
    for (int i = 0; i < 64 && !full_; ++i) {
      const SocketHandle filler = OpenStreamSocket(address.family);
      if (filler == kInvalidSocket) {
        return;
      }
      fillers_.push_back(filler);
      int error = 0;
      if (StartConnect(filler, address, &error) == ConnectStart::kInProgress &&
          WaitSocket(filler, SocketWait::kWritable, DeadlineAfter(300)) == WaitResult::kTimedOut) {
        full_ = true;
      }
    }
  }
  ~BlackHole() {
    for (const SocketHandle filler : fillers_) {
      SocketClose(filler);
    }
    if (listener_ != kInvalidSocket) {
      SocketClose(listener_);
    }
  }
  bool full() const { return full_; }
  std::uint16_t port() const { return port_; }

 private:
  SocketHandle listener_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::vector<SocketHandle> fillers_;
  bool full_ = false;
};

// Runs a device against an answering module with all events going to one log. The device is
// declared last and so destroyed first, while the log and the module it uses still exist; TearDown
// has stopped it before that, even when a test left early on a failed assertion.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.listening());
    // 10100101 is 128 + 32 + 4 + 1 = 165, the state the tests wait for. The pattern reads the same
    // from both ends, so these tests do not depend on the order of the bits.
    module_.Behave(Mode::kAnswer, {test::StatusPage("10100101")});
    log_.Attach(device_);
    device_.SetTiming(FastTiming());
  }
  void TearDown() override { device_.Stop(); }

  // Stops the device and reports how long Stop took.
  std::chrono::steady_clock::duration TimedStop() {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_.Stop(), 0);
    return std::chrono::steady_clock::now() - start;
  }

  EventLog log_;
  FakeModule module_;
  Device device_;
};

TEST_F(DeviceTest, FirstPollAtOnceThenOncePerPeriod) {
  device_.Configure("127.0.0.1", module_.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  EXPECT_TRUE(device_.IsRunning());
  // Three states are needed for the two gaps checked below.
  ASSERT_TRUE(log_.WaitFor(EventLog::State(165), 3));
  device_.Stop();
  EXPECT_FALSE(device_.IsRunning());

  const std::vector<std::string> events = log_.events();
  // Guards the fixed indices 0 to 3 that follow.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "ConnKeepaliveProc Start");
  EXPECT_EQ(events[1], ConnectLine(module_.port()));
  EXPECT_EQ(events[2], "Connected to device");
  EXPECT_EQ(events[3], EventLog::State(165)) << "the first pass polls, before any tick";
  const std::vector<std::size_t> gaps = TicksBetween(events, "state ");
  ASSERT_GE(gaps.size(), 2u);
  // The pass that polls successfully also ticks, so all 10 passes of a period show up between two
  // states.
  EXPECT_EQ(gaps[0], kPassesPerPeriod);
  EXPECT_EQ(gaps[1], kPassesPerPeriod);
}

TEST_F(DeviceTest, NonPositivePeriodOnlyTicks) {
  for (const int period : {0, -1}) {
    SCOPED_TRACE("pollPeriodMs " + std::to_string(period));
    // WaitFor counts over the whole log, so the ticks of the first round would otherwise satisfy
    // the wait of the second.
    log_.Clear();
    device_.Configure("127.0.0.1", module_.port(), period);
    ASSERT_EQ(device_.Start(), 0);
    // 20 ticks are two periods' worth at the usual 10 passes each, long enough for a poll to show
    // if a zero or negative period were taken for a short or default one.
    ASSERT_TRUE(log_.WaitFor(EventLog::kTick, 20));
    device_.Stop();
    EXPECT_EQ(log_.CountPrefix("Device: Connect"), 0u);
    EXPECT_EQ(log_.CountPrefix("state "), 0u);
  }
  // Checked once after both rounds, from the module's side: it catches a connection that was made
  // but not logged.
  EXPECT_EQ(module_.connections(), 0);
}

TEST_F(DeviceTest, RefusedConnectionIsLoggedOncePerPeriodAndDeliversNoState) {
  const std::uint16_t port = test::UnusedLoopbackPort();
  device_.Configure("127.0.0.1", port, kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitForPrefix(kConnectionFailed, 3));
  device_.Stop();

  const std::vector<std::string> events = log_.events();
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (StartsWith(events[i], kConnectionFailed)) {
      ASSERT_GT(i, 0u);
      // The attempt's own line must come directly before its failure, so no tick or second failure
      // line can slip in between.
      EXPECT_EQ(events[i - 1], ConnectLine(port));
      int code = 0;
      EXPECT_EQ(std::sscanf(events[i].c_str(), "Connection failed, WSA error %d", &code), 1);
      EXPECT_NE(code, 0) << events[i];
    }
  }
  // A failed pass makes no tick and resets the count: a full period to the next try.
  const std::vector<std::size_t> gaps = TicksBetween(events, kConnectionFailed);
  ASSERT_GE(gaps.size(), 2u);
  // Of the 10 passes from one failure to the next, the failed one is silent, which leaves 9 ticks.
  EXPECT_EQ(gaps[0], kPassesPerPeriod - 1);
  EXPECT_EQ(gaps[1], kPassesPerPeriod - 1);
}

TEST_F(DeviceTest, ReplyCutInsideTheDigitsDeliversNoStateAndTheTicksGoOn) {
  const std::string page = test::StatusPage("10100101");
  module_.Behave(Mode::kAnswerThenHold, {page.substr(0, page.find("<in>") + 4 + 5)});
  // The reply ends where the module fell silent: the idle bound says so. It is long
  // enough that the module's answer, late on a loaded machine, is never taken for
  // silence (a reply stalled before any of it came is logged otherwise).
  DeviceTiming timing = FastTiming();
  timing.replyIdleMs = 300;
  device_.SetTiming(timing);
  const std::string cut = "RX: reply ended inside the <in> digits, no state";
  device_.Configure("127.0.0.1", module_.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(cut, 3)) << ::testing::PrintToString(log_.events());
  device_.Stop();

  EXPECT_EQ(log_.CountPrefix("state "), 0u) << "the bits that never came were published";
  // Like a reply without the tag: the pass ticks, so the link timer keeps running.
  const std::vector<std::size_t> gaps = TicksBetween(log_.events(), cut);
  ASSERT_GE(gaps.size(), 2u);
  EXPECT_EQ(gaps[0], kPassesPerPeriod) << ::testing::PrintToString(log_.events());
  EXPECT_EQ(gaps[1], kPassesPerPeriod) << ::testing::PrintToString(log_.events());
}

TEST_F(DeviceTest, ConnectGivesUpAtItsBoundWithTheTimeoutCode) {
  BlackHole hole;
  if (!hole.full()) {
    GTEST_SKIP() << "could not fill the listener's backlog";
  }
  DeviceTiming timing = FastTiming();
  timing.connectTimeoutMs = 50;
  // The reply's bounds are far beyond the wait for the log line: only the connect's
  // own bound can end the attempt in time.
  timing.replyIdleMs = 600000;
  timing.replyTotalMs = 600000;
  device_.SetTiming(timing);
  // With ten minutes between polls there is no second attempt during the test, so the count of
  // exactly one below holds however slow the machine is.
  device_.Configure("127.0.0.1", hole.port(), 600000);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitForPrefix(kConnectionFailed, 1));
  device_.Stop();
  EXPECT_EQ(log_.Count(kConnectionFailed + std::to_string(SocketTimeoutError())), 1u);
}

TEST_F(DeviceTest, StopLogsItsStepsInOrderAndEndsTheThread) {
  device_.Configure("127.0.0.1", module_.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(EventLog::State(165), 1));
  device_.Stop();
  // Set only once Stop has returned, since the callbacks during Stop are legitimate. Any that
  // arrive from here on show up in lateCallbacks().
  log_.MarkStopped(true);

  const std::vector<std::string> events = log_.events();
  for (const char* line :
       {"Disconnect...", "Device: Closing connection", "Device: Waiting for ka thread termination",
        "ConnKeepaliveProc Exit", "Device: ka thread terminated"}) {
    // One occurrence of each line also makes the positions below meaningful, because IndexOf
    // reports the first match or the end of the log.
    EXPECT_EQ(log_.Count(line), 1u) << line;
  }
  const std::size_t disconnect = IndexOf(events, "Disconnect...");
  const std::size_t closing = IndexOf(events, "Device: Closing connection");
  const std::size_t waiting = IndexOf(events, "Device: Waiting for ka thread termination");
  const std::size_t exited = IndexOf(events, "ConnKeepaliveProc Exit");
  const std::size_t terminated = IndexOf(events, "Device: ka thread terminated");
  EXPECT_LT(disconnect, closing);
  EXPECT_LT(closing, waiting);
  EXPECT_LT(waiting, terminated);
  // The exit line is only held between the first and last step. Its place relative to "closing"
  // and "waiting" is left open, so the test does not depend on how the two threads interleave.
  EXPECT_LT(disconnect, exited);
  EXPECT_LT(exited, terminated);
  EXPECT_EQ(terminated, events.size() - 1) << "nothing may follow the end of Stop";
  // Six passes long, enough for a polling thread that survived Stop to give itself away with a
  // tick.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(log_.lateCallbacks(), 0);
  EXPECT_EQ(log_.events().size(), events.size());
}

TEST_F(DeviceTest, StopWithoutStartReturnsAtOnce) {
  // Never attached to log_, yet its lines are expected there: log lines go through the shared
  // PluginHostCallbacks(), not through a callback set on each device.
  Device idle;
  // The second round shows that a repeated Stop takes the same steps as the first.
  for (int round = 0; round < 2; ++round) {
    log_.Clear();
    EXPECT_EQ(idle.Stop(), 0);
    EXPECT_FALSE(idle.IsRunning());
    EXPECT_EQ(log_.events(),
              (std::vector<std::string>{"Disconnect...", "Device: Closing connection",
                                        "Device: Waiting for ka thread termination",
                                        "Device: ka thread terminated"}));
  }
}

TEST_F(DeviceTest, StopIsPromptWithASilentModule) {
  module_.Behave(Mode::kSilent);
  DeviceTiming timing = FastTiming();
  // At ten minutes the reply's own bounds cannot end the exchange within kStopBound, so a prompt
  // return can only come from the stop request.
  timing.replyIdleMs = 600000;
  timing.replyTotalMs = 600000;
  device_.SetTiming(timing);
  device_.Configure("127.0.0.1", module_.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  // Once the module has the request, the device is waiting for the reply, which is where Stop has
  // to interrupt it.
  ASSERT_TRUE(module_.WaitForRequests(1, seconds(10)));
  EXPECT_LT(TimedStop(), kStopBound);
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
  EXPECT_EQ(log_.CountPrefix("RX: "), 0u) << "an exchange cut short by Stop logs nothing";
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Exit"), 1u);
}

TEST_F(DeviceTest, StopIsPromptWhileConnecting) {
  BlackHole hole;
  if (!hole.full()) {
    GTEST_SKIP() << "could not fill the listener's backlog";
  }
  DeviceTiming timing = FastTiming();
  // Keeps the connect's own bound out of play, so that only the stop request can end the wait in
  // time.
  timing.connectTimeoutMs = 600000;
  device_.SetTiming(timing);
  device_.Configure("127.0.0.1", hole.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(ConnectLine(hole.port()), 1));
  std::this_thread::sleep_for(milliseconds(30));  // well into the wait for the connect
  EXPECT_LT(TimedStop(), kStopBound);
  EXPECT_EQ(log_.CountPrefix(kConnectionFailed), 0u) << "a connect cut short by Stop logs nothing";
  EXPECT_EQ(log_.CountPrefix("Connected"), 0u);
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Exit"), 1u);
}

TEST_F(DeviceTest, ManyStartStopCyclesLeaveNoThreadAndNoLateCallback) {
  constexpr std::size_t kCycles = 25;
  DeviceTiming timing = FastTiming();
  timing.passMs = 1;
  device_.SetTiming(timing);
  device_.Configure("127.0.0.1", module_.port(), 10);
  // The log is not cleared between cycles. The counts add up, which is why the waits grow with the
  // cycle and the totals at the end must equal kCycles.
  for (std::size_t cycle = 1; cycle <= kCycles; ++cycle) {
    ASSERT_EQ(device_.Start(), 0);
    ASSERT_TRUE(log_.WaitFor(EventLog::State(165), cycle));
    ASSERT_TRUE(log_.WaitFor(EventLog::kTick, cycle));
    EXPECT_EQ(device_.Stop(), 0);
    EXPECT_FALSE(device_.IsRunning());
    log_.MarkStopped(true);
    std::this_thread::sleep_for(milliseconds(2));
    // Must come before the next Start, or the callbacks of the new thread would be counted as
    // late.
    log_.MarkStopped(false);
  }
  EXPECT_EQ(log_.lateCallbacks(), 0);
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Start"), kCycles);
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Exit"), kCycles);
  EXPECT_EQ(log_.Count("Device: ka thread terminated"), kCycles);
}

// A host callback on the polling thread ends the polling and lets go of the host, as
// a Disconnect made there does: the pass hands nothing more on (no tick), the thread
// calls the host no more (no exit line), and the next thread calls it again, also
// where it gets the identifier of the one before.
TEST_F(DeviceTest, HostLetGoFromTheStateCallbackEndsTheThreadsCallsOnly) {
  std::atomic<bool> letGo{false};
  log_.Observe([&](const std::string& event) {
    if (event == EventLog::State(165) && !letGo.exchange(true)) {
      EXPECT_TRUE(device_.RequestStopFromPollingThread());
      device_.ReleaseHost();
    }
  });
  device_.Configure("127.0.0.1", module_.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(EventLog::State(165), 1));
  device_.JoinReleasedThread();
  const std::vector<std::string> events = log_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), EventLog::State(165)) << "a callback after the host let go";
  EXPECT_FALSE(device_.IsRunning());

  log_.Observe(nullptr);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor("ConnKeepaliveProc Start", 2));
  ASSERT_TRUE(log_.WaitFor(EventLog::State(165), 2));
  device_.Stop();
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Exit"), 1u);
}

TEST_F(DeviceTest, StartWhileRunningReplacesTheThread) {
  device_.Configure("127.0.0.1", module_.port(), kPeriodMs);
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor(EventLog::kTick, 1));
  ASSERT_EQ(device_.Start(), 0);
  ASSERT_TRUE(log_.WaitFor("ConnKeepaliveProc Start", 2));
  device_.Stop();
  const std::vector<std::string> events = log_.events();
  // Follows the log as a balance of starts and exits. A correct replacement goes 1, 0, 1, 0; a
  // second start before the first exit would reach 2, and a thread that never logged its exit
  // would leave the sum above 0.
  int running = 0;
  for (const std::string& event : events) {
    if (event == "ConnKeepaliveProc Start") {
      ++running;
      EXPECT_EQ(running, 1) << "two polling threads at once";
    } else if (event == "ConnKeepaliveProc Exit") {
      --running;
    }
  }
  EXPECT_EQ(running, 0);
}

TEST_F(DeviceTest, DestroyingARunningDeviceEndsItsThread) {
  {
    // Has no Stop call on purpose: leaving the scope is what must end the thread. The log belongs
    // to the fixture and outlives this device.
    Device running;
    log_.Attach(running);
    running.SetTiming(FastTiming());
    running.Configure("127.0.0.1", module_.port(), kPeriodMs);
    ASSERT_EQ(running.Start(), 0);
    ASSERT_TRUE(log_.WaitFor(EventLog::kTick, 1));
  }
  log_.MarkStopped(true);
  EXPECT_EQ(log_.Count("ConnKeepaliveProc Exit"), 1u);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(log_.lateCallbacks(), 0);
}

// A module that resets the connection before the request is on its way: the host
// is slow over "Connected to device" (its log callback returns only once the reset
// has arrived), so the one send call meets a connection that is gone. The pass is
// then over: the socket closed, one pass waited, no tick; the next poll, a full
// period later, connects afresh.
TEST_F(DeviceTest, SendIntoAConnectionTheModuleResetEndsThePassWithoutATick) {
  test::OpenedSockets::Clear();
  const test::ScopedSwap watched(ActiveDeviceSocketCalls().openStreamSocket,
                                 &test::OpenedSockets::Open);
  module_.Behave(Mode::kResetAtOnce);
  DeviceTiming timing = FastTiming();
  timing.passMs = 20;  // the product's pass: the failed pass waits that long
  device_.SetTiming(timing);
  constexpr int kPeriod = 60;  // three passes
  const std::string sendFailed = "Could not send the request to the Server";

  using Clock = std::chrono::steady_clock;
  std::mutex timesLock;
  std::vector<std::pair<std::string, Clock::time_point>> times;
  std::atomic<int> resetsSeen{0};
  log_.Observe([&](const std::string& event) {
    if (event == "Connected to device" &&
        test::WaitUntilReadable(test::OpenedSockets::Latest(), 5000)) {
      ++resetsSeen;
    }
    std::lock_guard<std::mutex> guard(timesLock);
    times.emplace_back(event, Clock::now());
  });
  device_.Configure("127.0.0.1", module_.port(), kPeriod);
  ASSERT_EQ(device_.Start(), 0);
  const bool failed = log_.WaitFor(sendFailed, 3);
  device_.Stop();
  log_.Observe(nullptr);
  ASSERT_TRUE(failed) << ::testing::PrintToString(log_.events());

  const std::vector<std::string> events = log_.events();
  EXPECT_EQ(resetsSeen.load(), static_cast<int>(log_.Count("Connected to device")));
  EXPECT_EQ(log_.CountPrefix("state "), 0u);
  EXPECT_EQ(log_.CountPrefix("RX: "), 0u) << "a reply was read after the send failed";
  EXPECT_EQ(log_.Count("Device: Connect: already connected"), 0u)
      << "the failed pass left its connection for the next poll";
  // Every poll up to the last failed send connected afresh (the Stop that follows
  // may cut the next poll's connect short). A reset that comes before the connect
  // is complete fails that connect instead.
  const auto lastFailure = std::find(events.rbegin(), events.rend(), sendFailed).base();
  const auto startsWith = [](const std::string& prefix) {
    return [prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; };
  };
  const auto connects =
      std::count_if(events.begin(), lastFailure, startsWith("Device: Connect to"));
  const auto connectEnds =
      std::count(events.begin(), lastFailure, "Connected to device") +
      std::count_if(events.begin(), lastFailure, startsWith("Connection failed, WSA error "));
  EXPECT_EQ(connects, connectEnds) << ::testing::PrintToString(events);
  // No tick for the failed pass, and a full period to the next attempt (whether the
  // send failed or the reset came first and failed the connect).
  const std::vector<std::size_t> gaps = TicksBetween(events, "Device: Connect to");
  ASSERT_GE(gaps.size(), 2u);
  EXPECT_EQ(gaps[0], 2u);
  EXPECT_EQ(gaps[1], 2u);
  // The pass waits 20 ms after the failure before the next pass begins (a missing
  // wait would start it at the next slot of the grid, sooner).
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    // The last wait may be cut short by Stop.
    if (times[i].first == sendFailed && times[i + 1].first != "Disconnect...") {
      EXPECT_EQ(times[i + 1].first, EventLog::kTick);
      EXPECT_GE(times[i + 1].second - times[i].second, milliseconds(20));
    }
  }
  const std::vector<SocketHandle> opened = test::OpenedSockets::All();
  ASSERT_GE(opened.size(), 3u);
  for (const SocketHandle socket : opened) {
    EXPECT_FALSE(test::SocketIsOpen(socket)) << "socket " << socket << " was left open";
  }
}

// Callbacks that neither allocate nor log, and note the allocation count at each
// state: the polling thread's own allocations are all that is counted.
struct QuietObserver {
  static constexpr int kStates = 6;
  static void PINWATCH_CALL Log(void* cookie, const char*) {
    static_cast<QuietObserver*>(cookie)->lines.fetch_add(1);
  }
  static void OnState(std::uint8_t, void* opaque) {
    // Opting in is per thread, so it has to happen inside a callback that the polling thread runs.
    // Repeating it on every call is harmless.
    test::CountAllocationsOnThisThread();
    auto* self = static_cast<QuietObserver*>(opaque);
    const int index = self->states.load();
    // States beyond the sixth are ignored, which keeps the index inside the array while the device
    // polls on until Stop.
    if (index < kStates) {
      self->countAtState[index] = test::CountedAllocations();
      // Stored after the slot is written, so a reader that sees 6 here finds all six slots filled.
      self->states.store(index + 1);
    }
  }
  static void OnTick(void*) { test::CountAllocationsOnThisThread(); }

  std::atomic<int> lines{0};
  std::atomic<int> states{0};
  std::size_t countAtState[kStates] = {};  // polling thread, read after Stop
};

TEST(DeviceAllocations, PollsAndPassesAllocateNothing) {
  // Proves first that the counter works, since a dead one would let the real check pass with 0
  // equal to 0. It uses a short-lived thread because the opt-in cannot be undone and would
  // otherwise make the test's own allocations count.
  std::thread([] {
    test::CountAllocationsOnThisThread();
    // The counter is shared and has no reset, so only differences between two readings mean
    // anything.
    const std::size_t before = test::CountedAllocations();
    int* volatile block = new int(1);  // volatile: the pair may not be elided
    delete block;
    EXPECT_EQ(test::CountedAllocations(), before + 1) << "the counter does not see allocations";
  }).join();

  FakeModule module;
  ASSERT_TRUE(module.listening());
  module.Behave(Mode::kAnswer, {test::StatusPage("00000011")});
  QuietObserver observer;
  // Replaces the log callback for the whole process. The observer is declared outside the device's
  // scope, and the callbacks are cleared after the device is gone, so nothing can call into a
  // destroyed observer.
  PluginHostCallbacks().SetCallbacks(&observer, &QuietObserver::Log, nullptr, nullptr);
  {
    Device device;
    DeviceTiming timing = FastTiming();
    timing.passMs = 2;
    device.SetTiming(timing);
    device.SetStateCallback(&QuietObserver::OnState, &observer);
    device.SetTickCallback(&QuietObserver::OnTick, &observer);
    device.Configure("127.0.0.1", module.port(), 20);
    ASSERT_EQ(device.Start(), 0);
    // Six polls at a 20 ms period need little more than 100 ms, so only a hang reaches this
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (observer.states.load() < QuietObserver::kStates &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    device.Stop();
  }
  PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  // With fewer states the last slot would still hold its initial 0 and the comparison below would
  // mean nothing.
  ASSERT_EQ(observer.states.load(), QuietObserver::kStates);
  // Shows that log lines did reach the quiet callback, so the logging done while polling is part
  // of what was measured.
  EXPECT_GT(observer.lines.load(), 0);
  // Slot 5 against slot 1 spans the four polls from the second state to the sixth. What the thread
  // allocates up to the second state is left out, so one-time set-up does not fail the test.
  EXPECT_EQ(observer.countAtState[QuietObserver::kStates - 1], observer.countAtState[1])
      << "allocations over " << QuietObserver::kStates - 2 << " polls and their passes";
}

}  // namespace
}  // namespace pinwatch
