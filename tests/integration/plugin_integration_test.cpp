// The plugin module end to end: Pinwatch.so loaded like the host loads it, driven
// through its exports against pe08-sim on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/input_variables_checks.h"
#include "support/loaded_plugin.h"
#include "support/module_fixture.h"
#include "support/sim_process.h"

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, so that a failed comparison prints a number.
long long Ms(Clock::duration duration) {
  // duration_cast cuts toward zero, so 9999.9 ms counts as 9999. The lower bounds checked with
  // this are therefore never met by rounding up.
  return std::chrono::duration_cast<milliseconds>(duration).count();
}

const std::string kPrefix = "<Pinwatch.so> ";

// Compares whole lines, prefix and closing newline included. A line that carries more text, or
// ends in two newlines as the "Value:" lines do, is not counted.
int CountLog(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), kPrefix + text + "\n"));
}

// Index of the first line equal to prefix + text + "\n", or -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  // A missing line gives -1, which is less than a real index. A test that compares orders has to
  // make sure that the smallest index is not -1.
  auto it = std::find(lines.begin(), lines.end(), kPrefix + text + "\n");
  return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

// Adds counting waits to the shared fixture, for tests that run several sessions against one
// recorder. The start options are passed through, so that a derived fixture can choose another
// build of the module.
class PluginModuleTest : public ModuleFixture<> {
 protected:
  explicit PluginModuleTest(ModuleStart start = {}) : ModuleFixture(std::move(start)) {}

  // Waits until `count` log lines hold `fragment`.
  bool WaitForLogs(const std::string& fragment, int count, milliseconds timeout) {
    // The predicate counts over the recording as a whole, so `count` is a running total across
    // sessions: a second session waits for 2, not 1. The fragment may stand anywhere in the line,
    // unlike in CountLog.
    return host.WaitUntil(
        [&](const std::vector<HostEvent>& events) {
          return std::count_if(events.begin(), events.end(), [&](const HostEvent& e) {
                   return e.kind == HostEvent::kLog && e.text.find(fragment) != std::string::npos;
                 }) >= count;
        },
        timeout);
  }
  // Waits until `count` sets of `name` to `value` have been made.
  bool WaitForSets(const std::string& name, const std::string& value, int count,
                   milliseconds timeout) {
    // Name and value must both match exactly, so a wait for "1" is not met by "128". The count
    // again runs on across sessions.
    return host.WaitUntil(
        [&](const std::vector<HostEvent>& events) {
          return std::count_if(events.begin(), events.end(), [&](const HostEvent& e) {
                   return e.kind == HostEvent::kSet && e.name == name && e.text == value;
                 }) >= count;
        },
        timeout);
  }
};

TEST_F(PluginModuleTest, HostSequenceBeforeConnect) {
  // The greeting: exactly one line, unprefixed, with the cookie just given.
  std::vector<HostEvent> events = host.Events();
  // ASSERT rather than EXPECT, because the next lines index into the vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Plugin DLL for LanTick PE-0-8 over HTTP loaded\n");
  EXPECT_EQ(events[0].cookie, &host);

  // -7 is neither of the expected values, so a field the module left unwritten would show.
  PhoneInterfaceDescription description{-7, -7};
  plugin.GetPhoneInterfaceDescription(&description);
  EXPECT_EQ(description.first, 1);
  EXPECT_EQ(description.second, 0);

  PhoneCapabilities* first = nullptr;
  PhoneCapabilities* second = nullptr;
  plugin.GetPhoneCapabilities(&first);
  plugin.GetPhoneCapabilities(&second);
  ASSERT_NE(first, nullptr);
  // Equal addresses mean that the module hands out one record of its own and does not make a new
  // one per call.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->reserved, 0);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(first)[4], 1) << "set by GetPhoneSettings";

  unsigned char record[16];
  // The pattern makes stray writes visible: after the call only the first four bytes may differ
  // from 0xAA. A module that took the record to be longer would spoil byte 4 or one after it.
  std::memset(record, 0xAA, sizeof record);
  EXPECT_EQ(plugin.GetPhoneSettings(reinterpret_cast<PhoneSettings*>(record)), 0);
  EXPECT_EQ(reinterpret_cast<PhoneSettings*>(record)->first, 1);
  for (std::size_t i = 4; i < sizeof record; ++i) {
    EXPECT_EQ(record[i], 0xAA) << "byte " << i << " of the host's record";
  }
}

// A host may pass no record and no log callback: the module writes nothing, calls
// nothing and stays usable.
TEST_F(PluginModuleTest, NullRecordsAndNoLogCallbackAreLeftAlone) {
  plugin.GetPhoneInterfaceDescription(nullptr);
  plugin.GetPhoneCapabilities(nullptr);
  EXPECT_EQ(plugin.GetPhoneSettings(nullptr), 0);
  PhoneInterfaceDescription description{-7, -7};
  plugin.GetPhoneInterfaceDescription(&description);
  EXPECT_EQ(description.first, 1);
  PhoneCapabilities* capabilities = nullptr;
  plugin.GetPhoneCapabilities(&capabilities);
  EXPECT_NE(capabilities, nullptr);
  // Registers without a log callback. The recorder's count stays at one, because there is nothing
  // to send the greeting through.
  plugin.SetCallbacks(&host, nullptr, nullptr, nullptr);
  EXPECT_EQ(host.Events().size(), 1u) << "only the first greeting";
  plugin.RegisterHost(host);
  EXPECT_EQ(host.LogLines().size(), 2u) << "a greeting again once there is a log callback";
}

TEST_F(PluginModuleTest, TelephonyNotificationsAreNoOps) {
  // 42 has to survive the call: the export reports success but must not write to the host's
  // record.
  PhoneSettings settings{42};
  EXPECT_EQ(plugin.SavePhoneSettings(&settings), 0);
  EXPECT_EQ(settings.first, 42);
  EXPECT_EQ(plugin.SetRegistrationState(3), 0);
  EXPECT_EQ(plugin.SetCallState(1, -5), 0);
  EXPECT_EQ(plugin.Ring(1), 0);
  EXPECT_EQ(plugin.SetPagingTxState(-1), 0);
  plugin.SetPagingTxCallback(nullptr);
  plugin.SetClearDialCallback(nullptr);
  // The recorder holds log lines and variable changes alike, so a count of one shows that none of
  // the calls above caused either.
  EXPECT_EQ(host.Events().size(), 1u) << "only the greeting";
}

TEST_F(PluginModuleTest, ShowSettingsTellsThereAreNone) {
  // Returns 1, unlike the notifications, which return 0. The line checked below is at index 1
  // because the greeting is at 0.
  EXPECT_EQ(plugin.ShowSettings(nullptr), 1);
  const std::vector<std::string> lines = host.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], kPrefix + "Device DLL: No additional settings.\n");
}

TEST_F(PluginModuleTest, OnePollPublishesInputsThenDisconnectSavesSettings) {
  // The leftmost digit is the highest bit: 11010010 is 128 + 64 + 16 + 2 = 210, the value expected
  // in the log and in pinwatchState.
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "11010010"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));

  ASSERT_EQ(plugin.Connect(), 0);
  // pinwatchConn is the last of the three reports for a received byte. Once it is seen, the state
  // and the "Value:" line are already recorded and Disconnect cannot cut them off.
  ASSERT_TRUE(host.WaitForSet("pinwatchConn", "1", seconds(10)));
  EXPECT_EQ(plugin.Disconnect(), 0);

  const std::vector<std::string> lines = host.LogLines();
  // The exact opening of a session in order, from loading the settings to the first value. The
  // "Value:" line ends in two newlines.
  const std::vector<std::string> expectedStart = {
      kPrefix + "Setting loaded\n",
      kPrefix + "Settings: read " + plugin.settingsPath() + ", module at \"127.0.0.1\" port " +
          std::to_string(sim.port()) + "\n",
      kPrefix + "ConnKeepaliveProc Start\n",
      kPrefix + "Device: Connect to 127.0.0.1:" + std::to_string(sim.port()) + "\n",
      kPrefix + "Connected to device\n",
      kPrefix + "Value: 210\n\n"};
  // The greeting comes first, so the comparison starts at index 1 and needs 1 + 6 = 7 lines.
  // Without this check the iterators below could run past the end.
  ASSERT_GE(lines.size(), 1 + expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + expectedStart.size()),
            expectedStart);

  // Per byte: state variable, log line, link variable.
  std::vector<std::string> order;
  // Sets and log lines come from one recording, so their order relative to each other can be
  // checked, which LogLines alone would not show.
  for (const HostEvent& e : host.Events()) {
    if (e.kind == HostEvent::kSet) {
      order.push_back("set " + e.name + "=" + e.text);
    } else if (e.kind == HostEvent::kLog && e.text.find("Value:") != std::string::npos) {
      order.push_back("log value");
    }
    EXPECT_EQ(e.cookie, &host);
  }
  // Only the first three entries are compared; a further poll before Disconnect may add more.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"set pinwatchState=210", "log value", "set pinwatchConn=1"}));

  // Stop's lines in their order.
  const long disconnect = IndexOf(lines, "Disconnect...");
  const long closing = IndexOf(lines, "Device: Closing connection");
  const long waiting = IndexOf(lines, "Device: Waiting for ka thread termination");
  const long exited = IndexOf(lines, "ConnKeepaliveProc Exit");
  const long terminated = IndexOf(lines, "Device: ka thread terminated");
  // Anchors the chain below. With this index at 0 or more, each later line must have a larger one,
  // so a missing line (-1) fails its comparison.
  EXPECT_GE(disconnect, 0);
  EXPECT_LT(disconnect, closing);
  EXPECT_LT(closing, waiting);
  EXPECT_LT(waiting, terminated);
  // The thread may end before or after Stop starts waiting, but always in between.
  EXPECT_LT(disconnect, exited);
  EXPECT_LT(exited, terminated);
  // The last index is size - 1: nothing may be logged after the thread is reported ended.
  EXPECT_EQ(terminated, static_cast<long>(lines.size()) - 1);

  const std::string saved = plugin.ReadSettings();
  for (const char* entry :
       {"AppWidth=350", "AppHeight=300", "AppPositionX=30", "AppPositionY=30", "Maximized=0",
        "AlwaysOnTop=0", "Address=127.0.0.1", "LogToFile=0", "MaxUiLogLines=1000"}) {
    EXPECT_NE(saved.find(entry), std::string::npos) << entry << " in\n" << saved;
  }
  EXPECT_NE(saved.find("Port=" + std::to_string(sim.port())), std::string::npos) << saved;
}

TEST_F(PluginModuleTest, FileWithoutPortPollsPort80AndDisconnectCompletesTheFile) {
  // Only the address is given, and it is loopback, where nothing listens on port 80
  // inside the namespace. (The default address itself is checked in process, with
  // a resolver that refuses it: no test lets the module connect towards it.)
  plugin.WriteSettings(LoopbackAddressSettings());
  ASSERT_EQ(plugin.Connect(), 0);
  // The wait leaves out the error number, since this test is about the port that was tried and not
  // about how the connection failed.
  ASSERT_TRUE(host.WaitForLog("Connection failed, WSA error", seconds(10)));
  EXPECT_EQ(plugin.Disconnect(), 0);
  const std::vector<std::string> lines = host.LogLines();
  EXPECT_GE(IndexOf(lines, "Device: Connect to 127.0.0.1:80"), 0);
  EXPECT_EQ(CountLog(lines, "Connected to device"), 0);

  // Every entry once, as a whole line, with the values Connect loaded.
  const std::string saved = "\r\n" + plugin.ReadSettings();
  for (const char* entry :
       {"[frmMain]", "AppWidth=350", "AppHeight=300", "AppPositionX=30", "AppPositionY=30",
        "Maximized=0", "AlwaysOnTop=0", "[Device]", "Address=127.0.0.1", "Port=80", "[Logging]",
        "LogToFile=0", "MaxUiLogLines=1000"}) {
    const std::string line = std::string("\r\n") + entry + "\r\n";
    EXPECT_NE(saved.find(line), std::string::npos) << entry << " in\n" << saved;
    // The first and the last match are at the same place only if the entry occurs once. This
    // catches an entry that was appended although the file already had it.
    EXPECT_EQ(saved.find(line), saved.rfind(line)) << entry << " twice in\n" << saved;
  }
}

TEST_F(PluginModuleTest, DisconnectWithoutConnectWritesLoadTimeValues) {
  const auto start = Clock::now();
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_LT(Clock::now() - start, seconds(2)) << "no thread to wait for";
  const std::string saved = plugin.ReadSettings();
  // Connect is what brings in 350, 300, 30 and 1000 for the sizes, positions and log limit.
  // Without it those entries are written as 0, while the address and port already have their
  // defaults.
  for (const char* entry :
       {"AppWidth=0", "AppHeight=0", "AppPositionX=0", "AppPositionY=0", "Maximized=0",
        "AlwaysOnTop=0", "Address=192.168.1.93", "Port=80", "LogToFile=0", "MaxUiLogLines=0"}) {
    EXPECT_NE(saved.find(entry), std::string::npos) << entry << " in\n" << saved;
  }
}

TEST_F(PluginModuleTest, DisconnectWithoutConnectKeepsAnExistingFile) {
  // A comment, a missing set of entries and a port other than 80 make any rewrite visible.
  // Disconnect may complete a file only after a Connect has loaded it, so the text must come back
  // byte for byte.
  const std::string mine = "; my module\r\n[Device]\r\nAddress=127.0.0.2\r\nPort=8080\r\n";
  plugin.WriteSettings(mine);
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_EQ(plugin.ReadSettings(), mine);
}

TEST_F(PluginModuleTest, ReconnectReadsEditedSettingsAndStartsAFreshThread) {
  // Both simulators run at once on ports of their own, and their values differ (1 and 128), so the
  // state tells which of them was polled.
  SimProcess first(PE08_SIM_PATH, {"--inputs", "00000001"});
  SimProcess second(PE08_SIM_PATH, {"--inputs", "10000000"});
  ASSERT_TRUE(first.running() && second.running());

  plugin.WriteSettings(LoopbackSettings(first.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "1", seconds(10)));
  ASSERT_EQ(plugin.Disconnect(), 0);

  // Written after Disconnect, because a Disconnect that follows a Connect saves the loaded
  // settings and would overwrite the edit.
  plugin.WriteSettings(LoopbackSettings(second.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "128", seconds(10)));
  ASSERT_EQ(plugin.Disconnect(), 0);

  const std::vector<std::string> lines = host.LogLines();
  EXPECT_EQ(CountLog(lines, "ConnKeepaliveProc Start"), 2);
  EXPECT_EQ(CountLog(lines, "ConnKeepaliveProc Exit"), 2);
  EXPECT_GE(IndexOf(lines, "Device: Connect to 127.0.0.1:" + std::to_string(second.port())), 0);
}

// Calls Connect twice with no Disconnect between. The inputs give 2 + 1 = 3 and 4 + 2 + 1 = 7, so
// the second wait can be met only by polling the second simulator.
TEST_F(PluginModuleTest, SecondConnectRestartsPollingWithOneThread) {
  SimProcess first(PE08_SIM_PATH, {"--inputs", "00000011"});
  SimProcess second(PE08_SIM_PATH, {"--inputs", "00000111"});
  ASSERT_TRUE(first.running() && second.running());

  plugin.WriteSettings(LoopbackSettings(first.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "3", seconds(10)));
  plugin.WriteSettings(LoopbackSettings(second.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "7", seconds(10)));
  ASSERT_EQ(plugin.Disconnect(), 0);

  // Every start is preceded by the end of the thread before it.
  int running = 0;
  // Plays the log back as a counter: start, exit, start, exit gives 1, 0, 1, 0. Overlapping
  // threads would take it to 2, and a thread that never ended would leave it above 0.
  for (const std::string& line : host.LogLines()) {
    if (line == kPrefix + "ConnKeepaliveProc Start\n") {
      ++running;
      EXPECT_EQ(running, 1) << "two polling threads at once";
    } else if (line == kPrefix + "ConnKeepaliveProc Exit\n") {
      --running;
    }
  }
  EXPECT_EQ(running, 0);
  EXPECT_EQ(CountLog(host.LogLines(), "ConnKeepaliveProc Start"), 2);
}

TEST_F(PluginModuleTest, DisconnectIsPromptAndFinalWhileTheModuleIsSilent) {
  SimProcess sim(PE08_SIM_PATH, {"--fault", "silent"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  // From here the poll is waiting for a reply. Left alone it would give up after 3 s, which is
  // longer than the 2 s allowed below, so a Disconnect that sat out the wait would fail.
  ASSERT_TRUE(host.WaitForLog("Connected to device", seconds(10)));

  const auto start = Clock::now();
  EXPECT_EQ(plugin.Disconnect(), 0);
  // Generous: only a Disconnect that waits on the module comes near it.
  EXPECT_LT(Clock::now() - start, seconds(2));

  // Counted after Disconnect has returned, so an event that arrives during the sleep is a late
  // callback from the module.
  const std::size_t count = host.Events().size();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(host.Events().size(), count) << "a host callback after Disconnect returned";
  EXPECT_EQ(host.LogLines().back(), kPrefix + "Device: ka thread terminated\n");
}

TEST_F(PluginModuleTest, LinkGoesDownAfterTheModuleStops) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "11111111"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "255", seconds(10)));
  sim.Stop();
  const auto stopped = Clock::now();

  // 1000 passes of 20 ms without a byte: about 20 s.
  ASSERT_TRUE(host.WaitForSet("pinwatchConn", "0", seconds(60)));
  // The silence is counted from the last answer, which came before the stop, so the time measured
  // here falls somewhat short of 20 s. Half of that is asked for.
  EXPECT_GT(Clock::now() - stopped, seconds(10)) << "the link was reported down too early";
  EXPECT_EQ(plugin.Disconnect(), 0);

  const std::vector<HostEvent> events = host.Events();
  // The recording is searched afterwards for what followed the drop. The ASSERT below must come
  // before `down + 1`, which is not valid on the end iterator.
  auto down = std::find_if(events.begin(), events.end(), [](const HostEvent& e) {
    return e.kind == HostEvent::kSet && e.name == "pinwatchConn" && e.text == "0";
  });
  ASSERT_NE(down, events.end());
  // Log lines are skipped, so this is the next variable change: the state has to be cleared, not
  // set to some value, and directly after the link variable.
  auto next = std::find_if(down + 1, events.end(),
                           [](const HostEvent& e) { return e.kind != HostEvent::kLog; });
  ASSERT_NE(next, events.end());
  EXPECT_EQ(next->kind, HostEvent::kClear);
  EXPECT_EQ(next->name, "pinwatchState");
  // 111 is ECONNREFUSED on Linux; the log line carries the platform's own number behind the "WSA"
  // wording.
  EXPECT_GE(CountLog(host.LogLines(), "Connection failed, WSA error 111"), 1)
      << "the stopped module refuses connections";
  // The log says so right after the variables, with the silence in seconds.
  auto line = std::find_if(next + 1, events.end(),
                           [](const HostEvent& e) { return e.kind == HostEvent::kLog; });
  ASSERT_NE(line, events.end());
  // regex_match covers the whole text, so the pattern includes the prefix and the newline. The
  // seconds vary from run to run; only their form, one digit after the point, is fixed.
  EXPECT_TRUE(std::regex_match(
      line->text,
      std::regex("<Pinwatch\\.so> Link down: no answer from the module for [0-9]+\\.[0-9] s\n")))
      << line->text;
}

// What happens at link down, not when: the quick-tick build of the module.
class PluginQuickTickTest : public PluginModuleTest {
 protected:
  PluginQuickTickTest() : PluginModuleTest(WithQuickTicks({})) {}
};

TEST_F(PluginQuickTickTest, LinkDownAndUpAreLoggedBesideTheVariables) {
  // A short poll period brings the module back quickly; the link goes down after
  // 1000 ticks, about 2 s of this build's passes.
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000011"});
  ASSERT_TRUE(sim.running());
  const int port = sim.port();
  // The extra entry is appended to the settings text, so it belongs to whichever section that text
  // ends with. It replaces the usual 10000 ms between polls.
  plugin.WriteSettings(LoopbackSettings(port) + "PollPeriodMs=1000\r\n");
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "3", seconds(10)));
  sim.Stop();
  ASSERT_TRUE(host.WaitForSet("pinwatchConn", "0", seconds(60)));
  // Takes over the same port, because the running session goes on polling the address it loaded at
  // Connect. Its inputs give 4 + 1 = 5, so its answer cannot be mistaken for the earlier 3.
  SimProcess back(PE08_SIM_PATH, {"--port", std::to_string(port), "--inputs", "00000101"});
  ASSERT_TRUE(back.running());
  // This wait ends at the state variable. The three entries expected after it must be recorded by
  // the time Disconnect returns.
  ASSERT_TRUE(host.WaitForSet("pinwatchState", "5", seconds(10)));
  EXPECT_EQ(plugin.Disconnect(), 0);

  std::vector<std::string> seen;
  // Reduces the recording to variable changes and the "Link" and "Value:" lines. Others, such as
  // those of failed polls while the module is away, are left out because their number depends on
  // timing.
  for (const HostEvent& e : host.Events()) {
    const std::string text = e.text;
    if (e.kind == HostEvent::kSet || e.kind == HostEvent::kClear) {
      seen.push_back((e.kind == HostEvent::kSet ? "set " : "clear ") + e.name + "=" + e.text);
    } else if (text.find("Link ") != std::string::npos ||
               text.find("Value:") != std::string::npos) {
      // The measured silence differs between runs, so "2.0 s" becomes "N s" before the comparison.
      std::string shown = std::regex_replace(text, std::regex("[0-9]+\\.[0-9] s"), "N s");
      // Cuts at the first newline, so that "Value:" lines with two newlines and "Link" lines with
      // one compare alike.
      seen.push_back("log " + shown.substr(0, shown.find('\n')));
    }
  }
  const std::vector<std::string> expected = {
      "set pinwatchState=3",
      "log " + kPrefix + "Value: 3",
      "set pinwatchConn=1",
      "set pinwatchConn=0",
      "clear pinwatchState=",
      "log " + kPrefix + "Link down: no answer from the module for N s",
      "set pinwatchState=5",
      "log " + kPrefix + "Value: 5",
      "set pinwatchConn=1",
      "log " + kPrefix + "Link up: the module answers again after N s of silence"};
  // Only the beginning is compared, as more polls may follow before Disconnect. The size check
  // keeps the range below within the vector.
  ASSERT_GE(seen.size(), expected.size()) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected)
      << ::testing::PrintToString(seen);
}

// ---- one variable per input, on request ---------------------------------------------

class InputVariablesTest : public ModuleFixture<> {
 protected:
  // The simulator is started by the fixture here, and the test reaches it through polledSim.
  InputVariablesTest() : ModuleFixture(WithQuickTicks({{"--inputs", "11010010"}})) {}
};

TEST_F(InputVariablesTest, EachInputFollowsTheTwoVariablesAndGoesAfterThemAtLinkDown) {
  CheckInputVariablesAcrossLinkDownAndUp(plugin, host, polledSim->port(), kPrefix);
}

class InputVariablesEntryTest : public ModuleFixture<::testing::TestWithParam<InputVariablesCase>> {
 protected:
  // Uses the ordinary build, unlike the fixture above, and takes the parameter through its base
  // class.
  InputVariablesEntryTest() : ModuleFixture({{"--inputs", "11010010"}}) {}
};

TEST_P(InputVariablesEntryTest, EntryIsReadLoggedAndWrittenBackAsTheOthers) {
  CheckInputVariablesEntry(plugin, host, polledSim->port(), kPrefix, GetParam());
}

// The row's name becomes part of the test's name, so it has to be unique within the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entries, InputVariablesEntryTest,
                         ::testing::ValuesIn(kInputVariablesCases),
                         [](const ::testing::TestParamInfo<InputVariablesCase>& row) {
                           return std::string(row.param.name);
                         });

// What the polling thread paces, once more in a second session of the same module:
// the first poll at once, the next 10000 ms later, and the link reported down 1000
// passes of 20 ms after the last state (the module gone meanwhile), then the state
// cleared. Times are taken before Connect, so each is a lower bound the figures
// must reach; the upper bounds are half as much again.
TEST_F(PluginModuleTest, SecondSessionPollsAtOnceThenEveryTenSecondsAndDropsTheLinkAfter1000Ticks) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "11111111"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(WaitForSets("pinwatchState", "255", 1, seconds(10)));
  ASSERT_EQ(plugin.Disconnect(), 0);

  const auto connected = Clock::now();
  ASSERT_EQ(plugin.Connect(), 0);
  // Waits for the second set of 255, since the first session's is still in the recording and would
  // satisfy a count of 1 at once.
  ASSERT_TRUE(WaitForSets("pinwatchState", "255", 2, seconds(10)));
  const auto firstState = Clock::now();
  // 5000 ms is half a poll period: enough for a slow start, too little for a poll that waited for
  // its turn.
  EXPECT_LT(Ms(firstState - connected), 5000) << "the first poll waited for a period";
  // Stopped right after the second session's first state, so that state is the last one and the
  // link's countdown runs from it.
  sim.Stop();

  // The third such line is the second poll of this session, after one poll in the first session
  // and one at the start of this one. It is logged before the connection is tried, so it appears
  // although the simulator is gone.
  ASSERT_TRUE(WaitForLogs("Device: Connect to", 3, seconds(30)));
  const auto secondPoll = Clock::now();
  EXPECT_GE(Ms(secondPoll - connected), 10000);
  EXPECT_LT(Ms(secondPoll - connected), 15000);

  ASSERT_TRUE(host.WaitForSet("pinwatchConn", "0", seconds(60)));
  const auto down = Clock::now();
  // The two limits start from different moments. The lower one, 20000 ms, counts from before
  // Connect and so from before the state; the upper one, 30000 ms, counts from when the state was
  // seen.
  EXPECT_GE(Ms(down - connected), 1000 * 20) << "the link was reported down too early";
  EXPECT_LT(Ms(down - firstState), 1000 * 20 * 3 / 2);
  EXPECT_EQ(plugin.Disconnect(), 0);

  const std::vector<HostEvent> events = host.Events();
  auto drop = std::find_if(events.begin(), events.end(), [](const HostEvent& e) {
    return e.kind == HostEvent::kSet && e.name == "pinwatchConn" && e.text == "0";
  });
  ASSERT_NE(drop, events.end());
  auto next = std::find_if(drop + 1, events.end(),
                           [](const HostEvent& e) { return e.kind != HostEvent::kLog; });
  ASSERT_NE(next, events.end());
  EXPECT_EQ(next->kind, HostEvent::kClear);
  EXPECT_EQ(next->name, "pinwatchState");
}

// One row per wait the poll can be stuck in: the simulator arguments that cause it, the log text
// that ends it and its length.
struct BoundCase {
  const char* name;
  std::vector<std::string> simArgs;
  const char* endLine;  // what the poll logs when the bound ends it
  int boundMs;          // the bound, counted from Connect
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would show
// the struct as raw bytes.
void PrintTo(const BoundCase& row, std::ostream* out) { *out << row.name; }

// The parameter comes through WithParamInterface because PluginModuleTest already derives from
// ::testing::Test. TestWithParam would bring in that base a second time.
class PluginBoundTest : public PluginModuleTest, public ::testing::WithParamInterface<BoundCase> {};

// Each wait's bound, in the first session and again after Disconnect and a new
// Connect: the poll ends by the bound, not sooner and not much later.
TEST_P(PluginBoundTest, EachWaitEndsByItsBoundInEverySession) {
  const BoundCase& row = GetParam();
  SimProcess sim(PE08_SIM_PATH, row.simArgs);
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  // The second round catches state left over from the first, such as a deadline that is not set
  // anew.
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    const auto connected = Clock::now();
    ASSERT_EQ(plugin.Connect(), 0);
    // The session number serves as the count, because the first session's end line stays in the
    // recording. The timeout is four times the bound, so a late end is still reported by the
    // limits below with its time.
    ASSERT_TRUE(WaitForLogs(row.endLine, session, milliseconds(row.boundMs * 4)))
        << ::testing::PrintToString(host.LogLines());
    const auto ended = Clock::now();
    EXPECT_GE(Ms(ended - connected), row.boundMs);
    // Half as much again: a 3000 ms bound must end before 4500 ms, a 5000 ms one before 7500 ms.
    // Both lie below the 10000 ms poll period, so a second poll cannot be taken for the first.
    EXPECT_LT(Ms(ended - connected), row.boundMs * 3 / 2);
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  EXPECT_EQ(CountLog(host.LogLines(), "ConnKeepaliveProc Start"), 2);
}

// Connecting, waiting for a reply and completing a reply have bounds of their own. 110 is
// ETIMEDOUT on Linux. The dripped reply outlasts the 3 s limit for silence and is ended by the 5 s
// limit on the whole reply.
INSTANTIATE_TEST_SUITE_P(Bounds, PluginBoundTest,
                         ::testing::Values(BoundCase{"ConnectGivesUpAfter3000ms",
                                                     {"--fault", "blackhole"},
                                                     "Connection failed, WSA error 110",
                                                     3000},
                                           BoundCase{"SilentReplyEndsAfter3000ms",
                                                     {"--fault", "silent"},
                                                     "RX: no reply within 3 s",
                                                     3000},
                                           BoundCase{"DrippedReplyEndsAfter5000ms",
                                                     {"--fault", "drip", "--drip-ms", "200"},
                                                     "RX: reply still incomplete after 5 s",
                                                     5000}),
                         [](const ::testing::TestParamInfo<BoundCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace pinwatch::test
