// Pinwatch.dll under Wine, unloaded while it polls, as a host does that skips
// Disconnect: the case both loaders share (support/unload_cases.h), its simulator the
// launcher's, which trickles its reply over about 1.5 s (kDrippingReply). And a
// process that ends while the module polls ends at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/module_fixture.h"
#include "support/module_setup.h"
#include "support/unload_cases.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

// The process's end takes milliseconds; only a hang reaches this.
constexpr ULONGLONG kHangBoundMs = 2000;
// A child still running after this is taken for hung.
constexpr DWORD kWatchdogMs = 20000;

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

// The child polls the launcher's simulator, found where this fixture's PolledSim
// finds it.
class WineUnloadTest : public ModuleFixture<::testing::Test, WinePlugin> {
 protected:
  WineUnloadTest() : ModuleFixture({kDrippingReply}) {}
};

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
