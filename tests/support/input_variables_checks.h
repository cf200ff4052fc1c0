// The optional per-input variables of the module, checked end to end: one body and
// one table for both loaders, Pinwatch.so (tests/integration) and Pinwatch.dll
// under Wine (tests/wine). The module polls a simulator showing 11010010.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/module_setup.h"

namespace pinwatch::test {

// The host calls that carry the inputs and the link: every variable set and clear,
// and the "Value:" and "Link" log lines as "log <line>" without their line ends, the
// seconds of a link line as N.
std::vector<std::string> InputAndLinkCalls(const std::vector<std::string>& calls);
// "set pinwatchIn1=<first digit>" to "set pinwatchIn8=<last digit>".
std::vector<std::string> InputSets(const std::string& digits);
// "clear pinwatchIn1" to "clear pinwatchIn8".
std::vector<std::string> InputClears();
// The first calls of a poll that brings 11010010, as InputAndLinkCalls shows them:
// the two variables and the "Value:" line, then the eight when `inputsSet`.
std::vector<std::string> AnsweredPollCalls(const std::string& prefix, bool inputsSet);

// A settings file's InputVariables entry as the module reads it.
struct InputVariablesCase {
  const char* name;
  const char* entry;    // the line in [Device], or "" for none
  const char* warning;  // the line Connect logs about it after the module's prefix, or ""
  bool inputsSet;       // the eight input variables come with the two
  const char* saved;    // the entry in the file after Disconnect, or "" for none
};

void PrintTo(const InputVariablesCase& row, std::ostream* out);

extern const InputVariablesCase kInputVariablesCases[6];

// The link goes down (the module polls port 1, where nothing listens) and comes up
// again (the simulator at `simPort`), with InputVariables=1: the eight variables
// come after the two and go after them. `prefix` is the module's log prefix;
// `plugin` is the quick-tick build (QuickTickModulePath).
template <typename Plugin>
void CheckInputVariablesAcrossLinkDownAndUp(Plugin& plugin, HostRecorder& host, int simPort,
                                            const std::string& prefix) {
  plugin.WriteSettings(LoopbackSettings(1, "PollPeriodMs=1000\r\nInputVariables=1\r\n"));
  ASSERT_EQ(plugin.Connect(), 0);
  // 1000 ticks, about 2 s of silence in the quick-tick build; generous.
  const bool down = host.WaitForSet("pinwatchConn", "0", std::chrono::seconds(90));
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(down) << ::testing::PrintToString(host.Calls());

  plugin.WriteSettings(LoopbackSettings(simPort, "InputVariables=1\r\n"));
  ASSERT_EQ(plugin.Connect(), 0);
  const bool up = host.WaitForSet("pinwatchIn8", "0", std::chrono::seconds(15));
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(up) << ::testing::PrintToString(host.Calls());

  std::vector<std::string> expected = {"set pinwatchConn=0", "clear pinwatchState"};
  for (const std::string& clear : InputClears()) {
    expected.push_back(clear);
  }
  expected.push_back("log " + prefix + "Link down: no answer from the module for N s");
  expected.push_back("set pinwatchState=210");
  expected.push_back("log " + prefix + "Value: 210");
  expected.push_back("set pinwatchConn=1");
  for (const std::string& set : InputSets("11010010")) {
    expected.push_back(set);
  }
  expected.push_back("log " + prefix + "Link up: the module answers again after N s of silence");
  EXPECT_EQ(InputAndLinkCalls(host.Calls()), expected) << ::testing::PrintToString(host.Calls());
  EXPECT_NE(plugin.ReadSettings().find("\r\nInputVariables=1\r\n"), std::string::npos)
      << plugin.ReadSettings();
}

// One poll with the entry of `row`: what Connect says about it, the variables of the
// poll in their order, and the entry as Disconnect leaves it.
template <typename Plugin>
void CheckInputVariablesEntry(Plugin& plugin, HostRecorder& host, int simPort,
                              const std::string& prefix, const InputVariablesCase& row) {
  const std::string entry = *row.entry == '\0' ? "" : std::string(row.entry) + "\r\n";
  plugin.WriteSettings(LoopbackSettings(simPort, entry));
  ASSERT_EQ(plugin.Connect(), 0);
  const bool polled = row.inputsSet
                          ? host.WaitForSet("pinwatchIn8", "0", std::chrono::seconds(15))
                          : host.WaitForSet("pinwatchConn", "1", std::chrono::seconds(15));
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(polled) << ::testing::PrintToString(host.Calls());

  const std::vector<std::string> lines = host.LogLines();
  long warnings = 0;
  for (const std::string& line : lines) {
    warnings += line.find("InputVariables") != std::string::npos ? 1 : 0;
  }
  if (*row.warning == '\0') {
    EXPECT_EQ(warnings, 0) << ::testing::PrintToString(lines);
  } else {
    EXPECT_EQ(warnings, 1) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), prefix + row.warning + "\n"), lines.end())
        << ::testing::PrintToString(lines);
  }

  const std::vector<std::string> expected = AnsweredPollCalls(prefix, row.inputsSet);
  const std::vector<std::string> seen = InputAndLinkCalls(host.Calls());
  ASSERT_GE(seen.size(), expected.size()) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected)
      << ::testing::PrintToString(seen);
  if (!row.inputsSet) {
    for (const std::string& call : seen) {
      EXPECT_NE(call.rfind("set pinwatchIn", 0), 0u) << "an input variable while off: " << call;
    }
  }

  const std::string saved = plugin.ReadSettings();
  if (*row.saved == '\0') {
    EXPECT_EQ(saved.find("InputVariables"), std::string::npos) << saved;
  } else {
    EXPECT_NE(saved.find(std::string("\r\n") + row.saved + "\r\n"), std::string::npos) << saved;
  }
}

}  // namespace pinwatch::test
