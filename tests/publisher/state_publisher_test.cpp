// StatePublisher: host variable updates per input byte and the link-down timer.
#include "publisher/state_publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/system.h"
#include "publisher/publisher_calls.h"
#include "support/acting_host.h"
#include "support/heap_hook.h"
#include "support/host_recorder.h"
#include "support/scoped_swap.h"

namespace pinwatch {
namespace {

// One recorder for variables and log lines, so that their relative order shows.
using test::HostRecorder;

// The time the publisher reads: moved on by the tests, 20 ms per pass.
struct FakeClock {
  static StatePublisher::Clock::time_point Now() { return now; }
  static void Advance(std::chrono::milliseconds by) { now += by; }
  static inline StatePublisher::Clock::time_point now{};
};

// A Windows path as this platform's module path: the names derive from the file name
// alone, whichever separator comes before it (module_paths_test checks the split).
std::string ModulePathOf(std::string windowsPath) {
  std::replace(windowsPath.begin(), windowsPath.end(), '\\', kPathSeparator);
  return windowsPath;
}

class StatePublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::now = StatePublisher::Clock::time_point(std::chrono::hours(1));
    HostCallbacks& host = PluginHostCallbacks();
    host.SetCallbacks(&recorder, &HostRecorder::Log, nullptr, nullptr);
    host.SetSetVariableCallback(&HostRecorder::Set);
    host.SetClearVariableCallback(&HostRecorder::Clear);
  }
  void TearDown() override {
    HostCallbacks& host = PluginHostCallbacks();
    host.SetCallbacks(nullptr, nullptr, nullptr, nullptr);
    host.SetSetVariableCallback(nullptr);
    host.SetClearVariableCallback(nullptr);
  }
  // Passes of `passMs` each: the time moves on, then the tick comes.
  void Ticks(int count, int passMs = 20) {
    for (int i = 0; i < count; ++i) {
      FakeClock::Advance(std::chrono::milliseconds(passMs));
      publisher.OnTick();
    }
  }
  // The calls since the last TakeCalls.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> taken = test::CallsFrom(recorder, taken_);
    taken_ += taken.size();
    return taken;
  }
  std::string ValueLine(int value) const {
    return "log " + LogPrefix() + "Value: " + std::to_string(value) + "\n\n";
  }
  std::string DownLine(const std::string& seconds) const {
    return "log " + LogPrefix() + "Link down: no answer from the module for " + seconds + " s\n";
  }
  std::string UpLine(const std::string& seconds) const {
    return "log " + LogPrefix() + "Link up: the module answers again after " + seconds +
           " s of silence\n";
  }

  HostRecorder recorder;
  std::size_t taken_ = 0;  // calls TakeCalls has handed out
  const test::ScopedSwap<decltype(PublisherCalls::now)> clock_{ActivePublisherCalls().now,
                                                               &FakeClock::Now};
  StatePublisher publisher{PluginHostCallbacks(), ModulePathOf("C:\\Plugins\\Pinwatch.dll")};
};

TEST_F(StatePublisherTest, OneByteSetsStateLogsThenSetsLink) {
  publisher.OnInputState(165);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchState=165", ValueLine(165),
                                                   "set pinwatchConn=1"}));
}

// Each byte makes three calls (state, log, link), so the second byte's state is at index 3.
TEST_F(StatePublisherTest, DecimalTextAtTheEnds) {
  publisher.OnInputState(0);
  publisher.OnInputState(255);
  const std::vector<std::string> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "set pinwatchState=0");
  EXPECT_EQ(calls[2], "set pinwatchConn=1");
  EXPECT_EQ(calls[3], "set pinwatchState=255");
}

// An unchanged input is not suppressed: the host gets the state, the log line and the link again
// with every byte.
TEST_F(StatePublisherTest, IdenticalBytesRepeatTheUpdates) {
  publisher.OnInputState(7);
  const std::vector<std::string> first = TakeCalls();
  publisher.OnInputState(7);
  EXPECT_EQ(TakeCalls(), first);
}

TEST_F(StatePublisherTest, LinkDownExactlyOnTheThousandthTickAndOnce) {
  publisher.OnInputState(1);
  TakeCalls();
  Ticks(999);
  EXPECT_TRUE(TakeCalls().empty());
  Ticks(1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchConn=0", "clear pinwatchState",
                                                   DownLine("20.0")}));
  Ticks(5000);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(StatePublisherTest, ByteAfterTimeoutRestartsTheCount) {
  // No byte yet: the silence counts from the first tick, 999 passes before the 1000th.
  Ticks(1000);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchConn=0", "clear pinwatchState",
                                                   DownLine("19.9")}));
  FakeClock::Advance(std::chrono::milliseconds(5000));
  publisher.OnInputState(3);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchState=3", ValueLine(3),
                                                   "set pinwatchConn=1", UpLine("24.9")}));
  EXPECT_EQ(publisher.ticksSinceState(), 0);
  // Up once: the next byte brings no such line.
  publisher.OnInputState(3);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"set pinwatchState=3", ValueLine(3), "set pinwatchConn=1"}));
  Ticks(999);
  EXPECT_TRUE(TakeCalls().empty());
  Ticks(1);
  EXPECT_EQ(TakeCalls().size(), 3u);
}

// ---- one variable per input, on request ---------------------------------------------

struct InputBitsCase {
  const char* name;
  std::uint8_t state;
  const char* digits;  // inputs 1 to 8, as the module's page shows them
};

void PrintTo(const InputBitsCase& row, std::ostream* out) { *out << row.name; }

class InputVariablesTest : public StatePublisherTest,
                           public ::testing::WithParamInterface<InputBitsCase> {};

TEST_P(InputVariablesTest, EachInputFollowsTheTwoVariablesInputOneBeingBitSeven) {
  const InputBitsCase& c = GetParam();
  publisher.SetInputVariables(true);
  publisher.OnInputState(c.state);
  std::vector<std::string> expected = {"set pinwatchState=" + std::to_string(c.state),
                                       ValueLine(c.state), "set pinwatchConn=1"};
  for (int input = 1; input <= 8; ++input) {
    expected.push_back("set pinwatchIn" + std::to_string(input) + "=" + c.digits[input - 1]);
  }
  EXPECT_EQ(TakeCalls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Bytes, InputVariablesTest,
                         ::testing::Values(InputBitsCase{"AllOff", 0, "00000000"},
                                           InputBitsCase{"AllOn", 255, "11111111"},
                                           InputBitsCase{"InputOneOnly", 128, "10000000"},
                                           InputBitsCase{"InputEightOnly", 1, "00000001"},
                                           InputBitsCase{"InputsOneThreeSixEight", 165, "10100101"},
                                           InputBitsCase{"InputsTwoFourFiveSeven", 90, "01011010"}),
                         [](const ::testing::TestParamInfo<InputBitsCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(StatePublisherTest, InputVariablesAreClearedAfterTheTwoWhenTheLinkGoesDown) {
  publisher.SetInputVariables(true);
  publisher.OnInputState(4);
  TakeCalls();
  Ticks(999);
  EXPECT_TRUE(TakeCalls().empty());
  Ticks(1);
  std::vector<std::string> expected = {"set pinwatchConn=0", "clear pinwatchState"};
  for (int input = 1; input <= 8; ++input) {
    expected.push_back("clear pinwatchIn" + std::to_string(input));
  }
  expected.push_back(DownLine("20.0"));
  EXPECT_EQ(TakeCalls(), expected);
  // The first byte after that sets them again, before the line that the link is up.
  FakeClock::Advance(std::chrono::milliseconds(1000));
  publisher.OnInputState(4);
  const std::vector<std::string> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[2], "set pinwatchConn=1");
  EXPECT_EQ(calls[8], "set pinwatchIn6=1");
  EXPECT_EQ(calls[10], "set pinwatchIn8=0");
  EXPECT_EQ(calls[11], UpLine("21.0"));
}

TEST_F(StatePublisherTest, InputVariablesOffAgainLeaveOnlyTheTwo) {
  publisher.SetInputVariables(true);
  publisher.SetInputVariables(false);
  publisher.OnInputState(255);
  Ticks(1000);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchState=255", ValueLine(255),
                                                   "set pinwatchConn=1", "set pinwatchConn=0",
                                                   "clear pinwatchState", DownLine("20.0")}));
}

// A host that lets go inside one variable call, as a Disconnect from a callback of
// the polling thread does: the calling thread is shut out of the host gate.
struct ReleasingHost {
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value) {
    const int result = HostRecorder::Set(cookie, name, value);
    if (std::string(name) + "=" + value == releasingCall) {
      PluginHostCallbacks().ShutOutThisThread();
    }
    return result;
  }
  static inline std::string releasingCall;
};

struct LetGoCase {
  const char* name;
  bool inputVariables;
  const char* releasingCall;  // the variable call in which the host lets go
  bool linkDown;              // a byte first, then the ticks until the link goes down
  // What reaches the host from the update that lets go; kValueLine stands for the
  // log line of the byte, whose prefix is known only once the log is built.
  std::vector<std::string> calls;
};

constexpr const char kValueLine[] = "the Value line";

void PrintTo(const LetGoCase& row, std::ostream* out) { *out << row.name; }

class UpdateLetGoTest : public StatePublisherTest, public ::testing::WithParamInterface<LetGoCase> {
 protected:
  void TearDown() override {
    PluginHostCallbacks().ReadmitThisThread();
    StatePublisherTest::TearDown();
  }
};

TEST_P(UpdateLetGoTest, UpdatesStopWhereTheHostLetsGo) {
  const LetGoCase& c = GetParam();
  ReleasingHost::releasingCall = c.releasingCall;
  publisher.SetInputVariables(c.inputVariables);
  PluginHostCallbacks().SetSetVariableCallback(&ReleasingHost::Set);
  publisher.OnInputState(255);
  if (c.linkDown) {
    TakeCalls();
    Ticks(1000);
  }
  std::vector<std::string> expected = c.calls;
  for (std::string& call : expected) {
    if (call == kValueLine) {
      call = ValueLine(255);
    }
  }
  EXPECT_EQ(TakeCalls(), expected);
  // Nothing more from this thread, whatever the publisher is asked.
  publisher.OnInputState(1);
  Ticks(1000);
  EXPECT_TRUE(TakeCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateLetGoTest,
    ::testing::Values(
        LetGoCase{
            "InTheStateVariable", false, "pinwatchState=255", false, {"set pinwatchState=255"}},
        LetGoCase{"InTheThirdInput",
                  true,
                  "pinwatchIn3=1",
                  false,
                  {"set pinwatchState=255", kValueLine, "set pinwatchConn=1", "set pinwatchIn1=1",
                   "set pinwatchIn2=1", "set pinwatchIn3=1"}},
        LetGoCase{"InTheLinkDown", true, "pinwatchConn=0", true, {"set pinwatchConn=0"}}),
    [](const ::testing::TestParamInfo<LetGoCase>& row) { return std::string(row.param.name); });

struct PeriodCase {
  const char* name;
  int pollPeriodMs;
  bool downBySilence;
};

void PrintTo(const PeriodCase& row, std::ostream* out) { *out << row.name; }

class LinkDownPeriodTest : public StatePublisherTest,
                           public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(LinkDownPeriodTest, LongPassesReachTheLinkDownBy20sOfSilenceBelowTheTenSecondPeriod) {
  // Passes that sit out a connect or reply bound: far fewer ticks than 20 s of 20 ms.
  const PeriodCase& c = GetParam();
  publisher.SetPollPeriod(c.pollPeriodMs);
  publisher.OnInputState(1);
  TakeCalls();
  Ticks(6, 3000);  // 18 s
  Ticks(99);       // 19.98 s
  EXPECT_TRUE(TakeCalls().empty());
  Ticks(1);  // 20 s
  if (c.downBySilence) {
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchConn=0", "clear pinwatchState",
                                                     DownLine("20.0")}));
    Ticks(2000);
    EXPECT_TRUE(TakeCalls().empty()) << "reported down twice";
  } else {
    EXPECT_TRUE(TakeCalls().empty());
    // Only the 1000th tick: 106 so far.
    Ticks(893);
    EXPECT_TRUE(TakeCalls().empty());
    Ticks(1);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"set pinwatchConn=0", "clear pinwatchState",
                                                     DownLine("37.8")}));
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, LinkDownPeriodTest,
                         ::testing::Values(PeriodCase{"Shortest", 1000, true},
                                           PeriodCase{"JustBelowTen", 9999, true},
                                           PeriodCase{"Ten", 10000, false}),
                         [](const ::testing::TestParamInfo<PeriodCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(StatePublisherTest, TickCountSaturatesInsteadOfWrapping) {
  // Months of silence: the count must not wrap round to a second link-down report.
  Ticks(1000);
  TakeCalls();
  // Starts five ticks short of the 32-bit maximum: five ticks take the count from 2147483642 to
  // 2147483647, and the ten after that must leave it there.
  publisher.SetTicksSinceState(std::numeric_limits<std::int32_t>::max() - 5);
  Ticks(5);
  EXPECT_EQ(publisher.ticksSinceState(), std::numeric_limits<std::int32_t>::max());
  Ticks(10);
  EXPECT_EQ(publisher.ticksSinceState(), std::numeric_limits<std::int32_t>::max());
  EXPECT_TRUE(TakeCalls().empty());
}

// The byte goes through the first adapter and resets the count to 0; one tick through the second
// then makes it 1.
TEST_F(StatePublisherTest, AdaptersForwardToThePublisher) {
  StatePublisher::StateAdapter(9, &publisher);
  EXPECT_EQ(TakeCalls().front(), "set pinwatchState=9");
  StatePublisher::TickAdapter(&publisher);
  EXPECT_EQ(publisher.ticksSinceState(), 1);
}

TEST_F(StatePublisherTest, MissingVariableCallbacksSkipUpdates) {
  PluginHostCallbacks().SetSetVariableCallback(nullptr);
  PluginHostCallbacks().SetClearVariableCallback(nullptr);
  publisher.OnInputState(2);
  Ticks(1000);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{ValueLine(2), DownLine("20.0")}));
}

TEST(StatePublisherAllocations, BytesAndTicksAllocateNothing) {
  // Every poll and every pass of the polling thread ends here: no heap use.
  struct Quiet {
    static void PINWATCH_CALL Log(void*, const char*) {}
    static int PINWATCH_CALL Set(void*, const char*, const char*) { return 0; }
    static int PINWATCH_CALL Clear(void*, const char*) { return 0; }
  };
  HostCallbacks host;
  host.SetSetVariableCallback(&Quiet::Set);
  host.SetClearVariableCallback(&Quiet::Clear);
  PluginHostCallbacks().SetCallbacks(nullptr, &Quiet::Log, nullptr, nullptr);
  StatePublisher publisher(host, ModulePathOf("C:\\Plugins\\Pinwatch.dll"));
  publisher.SetInputVariables(true);  // the most a byte and a link-down report do
  CLog::Instance();                   // the prefix is built once, before the first poll

  std::size_t allocations = 0;
  std::thread([&] {
    test::CountAllocationsOnThisThread();
    const std::size_t before = test::CountedAllocations();
    for (int round = 0; round < 3; ++round) {
      publisher.OnInputState(static_cast<std::uint8_t>(round * 100));
      for (int tick = 0; tick < 1500; ++tick) {
        publisher.OnTick();  // includes the link-down report
      }
    }
    allocations = test::CountedAllocations() - before;
  }).join();
  PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(allocations, 0u);
}

struct NameCase {
  const char* name;
  const char* modulePath;
  const char* state;
  const char* conn;
  const char* in1;
  const char* in8;
};

// Rows print as their names in test listings.
void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

// Each row gives a module path and the two variable names expected from it.
class VariableNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(VariableNamesTest, DerivedFromLowerCasedBaseName) {
  const NameCase& c = GetParam();
  StatePublisher publisher(PluginHostCallbacks(), ModulePathOf(c.modulePath));
  EXPECT_EQ(publisher.stateVariableName(), c.state);
  EXPECT_EQ(publisher.connVariableName(), c.conn);
  EXPECT_EQ(publisher.inputVariableNames().front(), c.in1);
  EXPECT_EQ(publisher.inputVariableNames().back(), c.in8);
}

INSTANTIATE_TEST_SUITE_P(
    ModuleFiles, VariableNamesTest,
    ::testing::Values(NameCase{"Pinwatch", "C:\\p\\Pinwatch.dll", "pinwatchState", "pinwatchConn",
                               "pinwatchIn1", "pinwatchIn8"},
                      NameCase{"Renamed", "C:\\p\\DoorIO.DLL", "doorioState", "doorioConn",
                               "doorioIn1", "doorioIn8"},
                      NameCase{"DotsInName", "C:\\p\\Gate.B.dll", "gate.bState", "gate.bConn",
                               "gate.bIn1", "gate.bIn8"},
                      NameCase{"NonAsciiKept", "C:\\p\\\xC4nd.dll", "\xC4ndState", "\xC4ndConn",
                               "\xC4ndIn1", "\xC4ndIn8"},
                      NameCase{"NoSeparator", "Pinwatch.dll", "State", "Conn", "In1", "In8"}),
    [](const ::testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch
