// Pinwatch.dll under Wine, unloaded while it polls, as a host does that skips
// Disconnect: FreeLibrary returns promptly (it must not wait for the polling thread
// under the loader lock, which that thread's exit needs), no host callback follows
// it, and the module loads and polls again. And a process that ends while the module
// polls ends at once. The launcher's simulator trickles its reply over about 1.5 s.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/module_setup.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

// The unload and the process's end take milliseconds; only a hang reaches this.
constexpr ULONGLONG kHangBoundMs = 2000;
// A FreeLibrary still running after this is taken for hung: the test then ends the
// process, since a hung unload holds the loader lock for good.
constexpr DWORD kWatchdogMs = 20000;

// Points a freshly loaded module at the simulator (never Connect with default
// settings), registers the host and connects.
void ConnectToSimulator(WinePlugin& plugin, HostRecorder& host, const std::string& port) {
  ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
  plugin.WriteSettings(LoopbackSettings(port));
  plugin.RegisterHost(host);
  ASSERT_EQ(plugin.Connect(), 0);
}

DWORD WINAPI UnloadPlugin(LPVOID plugin) {
  static_cast<WinePlugin*>(plugin)->Unload();
  return 0;
}

// Unloads on a thread of its own and reports how long it took; a hang ends the test.
ULONGLONG TimedUnload(WinePlugin& plugin) {
  const ULONGLONG start = GetTickCount64();
  const HANDLE thread = CreateThread(nullptr, 0, &UnloadPlugin, &plugin, 0, nullptr);
  if (thread == nullptr || WaitForSingleObject(thread, kWatchdogMs) != WAIT_OBJECT_0) {
    std::printf("FAILED: FreeLibrary of a polling module did not return within %lu ms\n",
                static_cast<unsigned long>(kWatchdogMs));
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(thread);
  return GetTickCount64() - start;
}

class WineUnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.running()) << sim.problem();
    simPort = std::to_string(sim.port());
  }
  // The launcher's (with-sim.sh): a reply that trickles in over about 1.5 s.
  PolledSim sim{{"--inputs", "11010010", "--fault", "drip", "--drip-ms", "5"}};
  std::string simPort;
};

TEST_F(WineUnloadTest, FreeLibraryMidPollReturnsPromptlyAndTheModuleLoadsAndPollsAgain) {
  {
    HostRecorder host;
    WinePlugin plugin;
    ASSERT_NO_FATAL_FAILURE(ConnectToSimulator(plugin, host, simPort));
    ASSERT_TRUE(host.WaitForLog("Connected to device", std::chrono::seconds(15)));
    ASSERT_FALSE(HasSet(host.Events(), "pinwatchState", "210")) << "the poll ended too soon";

    EXPECT_LT(TimedUnload(plugin), kHangBoundMs);
    const std::size_t eventsAtUnload = host.Events().size();
    Sleep(1000);
    const std::vector<std::string> calls = host.Calls();
    EXPECT_EQ(calls.size(), eventsAtUnload)
        << "calls after the unload: "
        << ::testing::PrintToString(std::vector<std::string>(
               calls.begin() + static_cast<std::ptrdiff_t>(eventsAtUnload), calls.end()));
  }

  // The process goes on, and a fresh load of the module polls as ever.
  HostRecorder host;
  WinePlugin plugin;
  ASSERT_NO_FATAL_FAILURE(ConnectToSimulator(plugin, host, simPort));
  const bool polled = host.WaitUntil(
      [](const std::vector<HostEvent>& events) { return HasSet(events, "pinwatchState", "210"); },
      std::chrono::seconds(15));
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_TRUE(polled) << ::testing::PrintToString(host.Calls());
}

// The process-exit case runs in a child process: this program, started again with
// these variables set, does its part before main and ends there.
constexpr char kChildReportVariable[] = "PINWATCH_EXIT_CHILD_REPORT";
constexpr char kChildReadyVariable[] = "PINWATCH_EXIT_CHILD_READY";

HANDLE childCallbackEntered = nullptr;

int PINWATCH_CALL NeverReturningSet(void*, const char*, const char*) {
  SetEvent(childCallbackEntered);
  Sleep(INFINITE);
  return 0;
}

// Polls with a host whose set-variable callback never returns, and ends the process
// while the polling thread sits in it. Exit code 0 once it got that far.
[[noreturn]] void RunExitChild(const char* reportPath, const char* readyEvent) {
  const PolledSim sim({"--inputs", "11010010"});
  WinePlugin plugin;
  std::ofstream(reportPath) << plugin.dllPath() << "\n" << plugin.settingsPath() << "\n";
  if (!sim.running() || plugin.module() == nullptr) {
    ExitProcess(2);
  }
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  childCallbackEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  plugin.SetSetVariableCallback(&NeverReturningSet);
  if (plugin.Connect() != 0 || WaitForSingleObject(childCallbackEntered, 15000) != WAIT_OBJECT_0) {
    ExitProcess(3);
  }
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent);
  SetEvent(ready);
  ExitProcess(0);
}

[[maybe_unused]] const bool exitChildRan = [] {
  const char* report = std::getenv(kChildReportVariable);
  const char* ready = std::getenv(kChildReadyVariable);
  if (report != nullptr && ready != nullptr) {
    RunExitChild(report, ready);
  }
  return false;
}();

TEST_F(WineUnloadTest, ProcessEndingWhileThePollingThreadIsInAHostCallbackDoesNotWaitForIt) {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  char report[MAX_PATH + 1] = {};
  GetTempFileNameA(temp, "pwx", 0, report);
  const std::string readyName = "pinwatch-exit-ready-" + std::to_string(GetCurrentProcessId());
  const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  ASSERT_NE(ready, nullptr);

  char self[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = std::string("\"") + self + "\"";
  SetEnvironmentVariableA(kChildReportVariable, report);
  SetEnvironmentVariableA(kChildReadyVariable, readyName.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableA(kChildReportVariable, nullptr);
  SetEnvironmentVariableA(kChildReadyVariable, nullptr);
  ASSERT_TRUE(started);

  const HANDLE readyOrGone[] = {ready, child.hProcess};
  const DWORD first = WaitForMultipleObjects(2, readyOrGone, FALSE, 60000);
  const ULONGLONG exitStart = GetTickCount64();
  const DWORD ended = WaitForSingleObject(child.hProcess, kWatchdogMs);
  const ULONGLONG exitTook = GetTickCount64() - exitStart;
  if (ended != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD exitCode = 1;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(ready);

  // The child cannot remove its copy of the module: it is loaded until the end.
  std::ifstream lines(report);
  std::string dllPath, settingsPath;
  std::getline(lines, dllPath);
  std::getline(lines, settingsPath);
  lines.close();
  DeleteFileA(settingsPath.c_str());
  DeleteFileA(dllPath.c_str());
  RemoveDirectoryA(dllPath.substr(0, dllPath.find_last_of('\\')).c_str());
  DeleteFileA(report);

  ASSERT_EQ(first, WAIT_OBJECT_0) << "the child did not get its thread into the callback";
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  EXPECT_LT(exitTook, kHangBoundMs) << "the process's end waited for the polling thread";
}

}  // namespace
}  // namespace pinwatch::test
