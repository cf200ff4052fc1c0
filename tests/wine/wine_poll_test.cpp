// Pinwatch.dll under Wine polling pe08-sim on loopback. Each test's simulator comes
// from the launcher's broker (with-sim.sh); the whole Wine run sits in a
// loopback-only network namespace.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/input_variables_checks.h"
#include "support/module_fixture.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

// Each test polls a simulator of its own (inputs 11010010).
class WinePollTest : public ModuleFixture<::testing::Test, WinePlugin> {
 protected:
  WinePollTest() : ModuleFixture({{"--inputs", "11010010"}}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ModuleFixture::SetUp());
    simPort = std::to_string(polledSim->port());
  }

  std::string simPort;
};

TEST_F(WinePollTest, OnePollSetsBothVariablesAndDisconnectSavesBesideTheModule) {
  ASSERT_EQ(plugin.Connect(), 0);
  const bool linked = host.WaitForSet("pinwatchConn", "1", std::chrono::seconds(15));
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(linked) << ::testing::PrintToString(host.Calls());

  const std::vector<std::string> calls = host.Calls();
  const std::string prefix = "log <Pinwatch.dll> ";
  const auto loaded = std::find(calls.begin(), calls.end(), prefix + "Setting loaded\n");
  ASSERT_NE(loaded, calls.end());
  // The file read is named right after it, as the DLL found it.
  ASSERT_NE(loaded + 1, calls.end());
  EXPECT_EQ(*(loaded + 1), prefix + "Settings: read " + plugin.settingsPath() +
                               ", module at \"127.0.0.1\" port " + simPort + "\n");
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      prefix + "Device: Connect to 127.0.0.1:" + simPort + "\n"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set pinwatchState=210"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), prefix + "Value: 210\n\n"), calls.end());
  EXPECT_EQ(calls.back(), prefix + "Device: ka thread terminated\n");
  for (const HostEvent& event : host.Events()) {
    EXPECT_EQ(event.cookie, &host);
  }

  const std::string saved = plugin.ReadSettings();
  EXPECT_NE(saved.find("Address=127.0.0.1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Port=" + simPort), std::string::npos) << saved;
  EXPECT_NE(saved.find("MaxUiLogLines=1000"), std::string::npos) << saved;
}

// Whether `events` hold a variable set, or a log line, as given.
long CountLog(const std::vector<HostEvent>& events, const std::string& text) {
  return static_cast<long>(std::count_if(events.begin(), events.end(), [&](const HostEvent& e) {
    return e.kind == HostEvent::kLog && e.text == text;
  }));
}

TEST_F(WinePollTest, OneSecondPeriodPollsTheSimulatorAboutEverySecond) {
  SeedSettings("PollPeriodMs=1000\r\n");
  ASSERT_EQ(plugin.Connect(), 0);
  // Four polls at 1000 ms take about 3 s; at 10000 ms they would take 30 s.
  // Generous: only a period far from 1000 ms comes near the bound.
  const std::string value = "<Pinwatch.dll> Value: 210\n\n";
  const bool fourPolls = host.WaitUntil(
      [&](const std::vector<HostEvent>& events) { return CountLog(events, value) >= 4; },
      std::chrono::seconds(15));
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_TRUE(fourPolls) << ::testing::PrintToString(host.Calls());
  const std::string saved = plugin.ReadSettings();
  EXPECT_NE(saved.find("PollPeriodMs=1000\r\n"), std::string::npos) << saved;
}

TEST_F(WinePollTest, LinkDownAndUpAreLoggedBesideTheVariables) {
  // Nothing listens on port 1 in the test's namespace: every poll is refused.
  plugin.WriteSettings(LoopbackSettings(1, "PollPeriodMs=1000\r\n"));
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_EQ(plugin.Connect(), 0);
  // About 20 s of silence; generous. This build's one test of when the link goes
  // down (the others load the quick-tick build).
  const bool down = host.WaitUntil(
      [](const std::vector<HostEvent>& events) { return HasSet(events, "pinwatchConn", "0"); },
      std::chrono::seconds(90));
  EXPECT_GT(std::chrono::steady_clock::now() - connected, std::chrono::seconds(10))
      << "the link was reported down too early";
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(down) << ::testing::PrintToString(host.Calls());

  // The module answers again: the count goes on from where it stood.
  SeedSettings();
  ASSERT_EQ(plugin.Connect(), 0);
  const bool up = host.WaitUntil(
      [](const std::vector<HostEvent>& events) { return HasSet(events, "pinwatchState", "210"); },
      std::chrono::seconds(15));
  EXPECT_EQ(plugin.Disconnect(), 0);
  ASSERT_TRUE(up) << ::testing::PrintToString(host.Calls());

  std::vector<std::string> seen;
  for (const std::string& call : host.Calls()) {
    if (call.rfind("set ", 0) == 0 || call.rfind("clear ", 0) == 0 ||
        call.find("> Link ") != std::string::npos || call.find("> Value:") != std::string::npos) {
      std::string shown = call.substr(0, call.find('\n'));
      const std::size_t number = shown.find_first_of("0123456789", shown.find("> Link "));
      if (shown.find("> Link ") != std::string::npos && number != std::string::npos) {
        // "<seconds>.<tenth> s": the figure varies, its form does not.
        const std::size_t end = shown.find(" s", number);
        const std::string figure = shown.substr(number, end - number);
        const std::size_t dot = figure.find('.');
        EXPECT_TRUE(dot != std::string::npos && dot > 0 && figure.size() == dot + 2) << shown;
        shown.replace(number, end - number, "N");
      }
      seen.push_back(shown);
    }
  }
  const std::vector<std::string> expected = {
      "set pinwatchConn=0",
      "clear pinwatchState",
      "log <Pinwatch.dll> Link down: no answer from the module for N s",
      "set pinwatchState=210",
      "log <Pinwatch.dll> Value: 210",
      "set pinwatchConn=1",
      "log <Pinwatch.dll> Link up: the module answers again after N s of silence"};
  EXPECT_EQ(seen, expected) << ::testing::PrintToString(host.Calls());
}

// ---- one variable per input, on request ---------------------------------------------

class WineInputVariablesTest : public ModuleFixture<::testing::Test, WinePlugin> {
 protected:
  WineInputVariablesTest() : ModuleFixture(WithQuickTicks({{"--inputs", "11010010"}})) {}
};

TEST_F(WineInputVariablesTest, EachInputFollowsTheTwoVariablesAndGoesAfterThemAtLinkDown) {
  CheckInputVariablesAcrossLinkDownAndUp(plugin, host, polledSim->port(), "<Pinwatch.dll> ");
}

class WineInputVariablesEntryTest
    : public ModuleFixture<::testing::TestWithParam<InputVariablesCase>, WinePlugin> {
 protected:
  WineInputVariablesEntryTest() : ModuleFixture({{"--inputs", "11010010"}}) {}
};

TEST_P(WineInputVariablesEntryTest, EntryIsReadLoggedAndWrittenBackAsTheOthers) {
  CheckInputVariablesEntry(plugin, host, polledSim->port(), "<Pinwatch.dll> ", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Entries, WineInputVariablesEntryTest,
                         ::testing::ValuesIn(kInputVariablesCases),
                         [](const ::testing::TestParamInfo<InputVariablesCase>& row) {
                           return std::string(row.param.name);
                         });

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

// The handles this process holds, from the system's handle table (Wine does not
// implement GetProcessHandleCount; it reports 0).
long HandlesOfThisProcess() {
  struct Entry {
    USHORT processId;
    USHORT creatorBackTraceIndex;
    UCHAR objectType;
    UCHAR attributes;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct Table {
    ULONG count;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  constexpr ULONG kSystemHandleInformation = 16;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      break;
    }
    if (buffer.size() >= (64u << 20)) {
      return -1;
    }
    buffer.resize(buffer.size() * 2);
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->entries[i].processId == static_cast<USHORT>(GetCurrentProcessId())) {
      ++count;
    }
  }
  return count;
}

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

TEST_F(WinePollTest, ConnectDisconnectCyclesLeakNoThreadsHandlesOrMemory) {
  // Count log lines without keeping them: a recording host would grow by itself.
  struct Counter {
    static void __stdcall Log(void* cookie, const char*) {
      ++*static_cast<std::atomic<long>*>(cookie);
    }
  };
  std::atomic<long> lines{0};
  plugin.SetCallbacks(&lines, &Counter::Log, nullptr, nullptr);
  plugin.SetSetVariableCallback(nullptr);
  plugin.SetClearVariableCallback(nullptr);
  const auto connect = plugin.Connect;
  const auto disconnect = plugin.Disconnect;
  const auto cycle = [&] {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(disconnect(), 0);
  };
  for (int i = 0; i < 30; ++i) {
    cycle();  // warm up: the socket library's and the C runtime's first-use state
  }
  const std::size_t threads = ThreadsOfThisProcess();
  const long handles = HandlesOfThisProcess();
  const SIZE_T privateBytes = PrivateBytes();
  ASSERT_GT(threads, 0u);
  ASSERT_GT(handles, 0);
  ASSERT_GT(privateBytes, 0u);
  for (int i = 0; i < 1000; ++i) {
    cycle();
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threads);
  // Wine's own threads may hold a handle or two more at any moment; a leak of one
  // handle in twenty cycles still shows well above this bound.
  EXPECT_LT(HandlesOfThisProcess(), handles + 50);
  // Generous: a leak of a few hundred bytes per cycle shows well above it.
  EXPECT_LT(PrivateBytes(), privateBytes + 1024 * 1024);
  // "Setting loaded", the thread's start and exit, and Disconnect's four lines; a
  // cycle that got to poll before Disconnect logs more.
  EXPECT_GE(lines.load(), 1030L * 7) << "each cycle logs its start and stop";
}

}  // namespace
}  // namespace pinwatch::test
