// The optional poll period of the settings file through the module's exports:
// Pinwatch.so loaded like the host loads it, pe08-sim on loopback as the module.
// The value in use, the warning for one out of range, what Disconnect leaves in
// the file, and a short period that really polls more often.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/loaded_plugin.h"
#include "support/module_fixture.h"
#include "support/sim_process.h"

namespace pinwatch::test {
namespace {

using std::chrono::seconds;

const std::string kPrefix = "<Pinwatch.so> ";

int CountLog(const std::vector<HostEvent>& events, const std::string& line) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const HostEvent& e) {
    return e.kind == HostEvent::kLog && e.text == line;
  }));
}

class PollPeriodModuleTest : public ModuleFixture<> {
 protected:
  // Connects, waits for the first state, then Disconnects.
  void OnePoll() {
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(host.WaitForLog("Value: 9", seconds(10))) << ::testing::PrintToString(host.Calls());
    ASSERT_EQ(plugin.Disconnect(), 0);
  }
};

struct PeriodCase {
  const char* name;
  std::optional<std::string> entry;    // PollPeriodMs in the file; none: no entry
  std::optional<std::string> warning;  // the line Connect logs about it
  std::optional<std::string> written;  // PollPeriodMs after Disconnect; none: no entry
};

void PrintTo(const PeriodCase& row, std::ostream* out) { *out << row.name; }

class PollPeriodEntryTest : public PollPeriodModuleTest,
                            public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PollPeriodEntryTest, ReadValidatedAndWrittenBackOnlyWhereTheFileHadIt) {
  const PeriodCase& c = GetParam();
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00001001"});
  ASSERT_TRUE(sim.running());
  std::string text = LoopbackSettings(sim.port());
  if (c.entry) {
    text += "PollPeriodMs=" + *c.entry + "\r\n";
  }
  plugin.WriteSettings(text);
  OnePoll();

  const std::vector<HostEvent> events = host.Events();
  std::vector<std::string> warnings;
  for (const HostEvent& e : events) {
    if (e.kind == HostEvent::kLog && e.text.find("PollPeriodMs") != std::string::npos) {
      warnings.push_back(e.text);
    }
  }
  if (c.warning) {
    EXPECT_EQ(warnings, std::vector<std::string>{kPrefix + *c.warning + "\n"});
  } else {
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  }

  const std::string saved = plugin.ReadSettings();
  if (c.written) {
    EXPECT_NE(saved.find("\r\nPollPeriodMs=" + *c.written + "\r\n"), std::string::npos) << saved;
  } else {
    EXPECT_EQ(saved.find("PollPeriodMs"), std::string::npos) << saved;
  }
  // The ten entries are there in any case.
  for (const char* key : {"AppWidth=", "Address=", "Port=", "MaxUiLogLines="}) {
    EXPECT_NE(saved.find(key), std::string::npos) << key << " in\n" << saved;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PollPeriodEntryTest,
    ::testing::Values(
        PeriodCase{"Absent", std::nullopt, std::nullopt, std::nullopt},
        PeriodCase{"Shortest", "1000", std::nullopt, "1000"},
        PeriodCase{"Between", "2500", std::nullopt, "2500"},
        PeriodCase{"Longest", "10000", std::nullopt, "10000"},
        PeriodCase{"Hexadecimal", "0x7D0", std::nullopt, "2000"},
        PeriodCase{"BelowShortest", "999",
                   "Settings: PollPeriodMs \"999\" is not between 1000 and 10000, using 1000",
                   "1000"},
        PeriodCase{"Zero", "0",
                   "Settings: PollPeriodMs \"0\" is not between 1000 and 10000, using 1000",
                   "1000"},
        PeriodCase{"AboveLongest", "10001",
                   "Settings: PollPeriodMs \"10001\" is not between 1000 and 10000, using 10000",
                   "10000"},
        PeriodCase{"NotANumber", "fast",
                   "Settings: PollPeriodMs \"fast\" is not a number, using 10000", "10000"}),
    [](const ::testing::TestParamInfo<PeriodCase>& row) { return std::string(row.param.name); });

TEST_F(PollPeriodModuleTest, ShortPeriodPollsTheSimulatorAboutEverySecond) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00001001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()) + "PollPeriodMs=1000\r\n");
  ASSERT_EQ(plugin.Connect(), 0);
  // Four polls at 1000 ms take about 3 s; at 10000 ms they would take 30 s.
  // Generous: only a period far from 1000 ms comes near the bound.
  const std::string answered = kPrefix + "Value: 9\n\n";
  const bool fourPolls = host.WaitUntil(
      [&](const std::vector<HostEvent>& events) { return CountLog(events, answered) >= 4; },
      seconds(12));
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_TRUE(fourPolls) << ::testing::PrintToString(host.Calls());
  EXPECT_EQ(plugin.ReadSettings().find("PollPeriodMs=1000\r\n") != std::string::npos, true);
}

TEST_F(PollPeriodModuleTest, FileWithoutTheEntryPollsEveryTenSeconds) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00001001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ASSERT_EQ(plugin.Connect(), 0);
  const std::string answered = kPrefix + "Value: 9\n\n";
  ASSERT_TRUE(host.WaitUntil(
      [&](const std::vector<HostEvent>& events) { return CountLog(events, answered) >= 1; },
      seconds(10)));
  // A second poll within 5 s would mean a period other than the specified 10 s.
  const bool second = host.WaitUntil(
      [&](const std::vector<HostEvent>& events) { return CountLog(events, answered) >= 2; },
      seconds(5));
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_FALSE(second) << "polled again within 5 s";
}

}  // namespace
}  // namespace pinwatch::test
