// Loading and unloading the DLL leaves nothing behind: a host that scans its plugin
// folder loads and unloads every DLL in it, and one that reconnects by reloading
// does so for months. 1000 LoadLibrary/FreeLibrary cycles, with no export called,
// with a Connect/Disconnect in each, and with an exception thrown and caught inside
// the DLL on the host's thread in each (the C++ runtime then gives that thread a
// record of its own), keep the process's handles and private memory where they
// were. And a thread's first exception inside the DLL needs no heap: its record is
// had on its first call of an export.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "module_malloc_failure_win.h"
#include "process_usage_win.h"
#include "support/host_recorder.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

using ConnectCall = int(WINAPI*)();

enum class Calls { kNone, kConnectAndDisconnect, kThrowingSetCallbacks };

struct CycleCase {
  const char* name;
  Calls calls;
  // What 1000 cycles may add to the private memory: a few KB per cycle would come
  // to megabytes; the runtime's per-thread record, about 150 bytes, to 150 KB.
  long long boundBytes;
};

// Counts the module's "Internal error" lines.
int internalErrors = 0;
void PINWATCH_CALL CountInternalErrors(void* /*cookie*/, const char* text) {
  if (std::strstr(text, "Internal error in SetCallbacks, nothing done") != nullptr) {
    ++internalErrors;
  }
}

// A first export call, which gives the thread its exception record in this load,
// then SetCallbacks with its first allocation failing: the module throws, catches at
// its boundary and logs.
void ThrowingSetCallbacks(HMODULE module) {
  const auto description = reinterpret_cast<GetPhoneInterfaceDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetPhoneInterfaceDescription")));
  const auto setCallbacks = reinterpret_cast<SetCallbacksFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "SetCallbacks")));
  ASSERT_NE(description, nullptr);
  ASSERT_NE(setCallbacks, nullptr);
  PhoneInterfaceDescription out{};
  description(&out);
  ModuleMallocFailure failure(module);
  ASSERT_TRUE(failure.hooked());
  const int before = internalErrors;
  failure.FailNextOnThisThread();
  setCallbacks(nullptr, &CountInternalErrors, nullptr, nullptr);
  ASSERT_TRUE(failure.failed());
  ASSERT_EQ(internalErrors, before + 1) << "no exception was caught inside the module";
}

void PrintTo(const CycleCase& row, std::ostream* out) { *out << row.name; }

class WineLoadCyclesTest : public ::testing::TestWithParam<CycleCase> {};

// One load and unload of the module at `path`; with `connect`, a Connect and a
// Disconnect in between (the settings point at a loopback port nobody serves).
void Cycle(const std::string& path, Calls calls) {
  const HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
  if (calls == Calls::kThrowingSetCallbacks) {
    ThrowingSetCallbacks(module);
  }
  if (calls == Calls::kConnectAndDisconnect) {
    const auto connectCall =
        reinterpret_cast<ConnectCall>(reinterpret_cast<void*>(GetProcAddress(module, "Connect")));
    const auto disconnectCall = reinterpret_cast<ConnectCall>(
        reinterpret_cast<void*>(GetProcAddress(module, "Disconnect")));
    ASSERT_NE(connectCall, nullptr);
    ASSERT_NE(disconnectCall, nullptr);
    EXPECT_EQ(connectCall(), 0);
    EXPECT_EQ(disconnectCall(), 0);
  }
  ASSERT_TRUE(FreeLibrary(module));
}

TEST_P(WineLoadCyclesTest, ThousandLoadsKeepHandlesAndMemoryFlat) {
  WinePlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  // Never Connect with default settings: a loopback port that refuses.
  plugin.WriteSettings(LoopbackSettings(9));
  const std::string path = plugin.dllPath();
  plugin.Unload();  // from here on, every load is a real one

  // The first loads set up what the process keeps anyway (Winsock, the loader's
  // caches).
  for (int i = 0; i < 20; ++i) {
    ASSERT_NO_FATAL_FAILURE(Cycle(path, GetParam().calls));
  }
  const long handlesBefore = OpenHandleCount();
  const std::size_t memoryBefore = CommittedPrivateBytes();
  ASSERT_GT(handlesBefore, 0) << "the handle table cannot be read";
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NO_FATAL_FAILURE(Cycle(path, GetParam().calls));
  }
  const long handlesAfter = OpenHandleCount();
  const std::size_t memoryAfter = CommittedPrivateBytes();

  // A handle or a few KB per cycle would come to 1000 handles or megabytes.
  EXPECT_LT(handlesAfter - handlesBefore, 50)
      << "handles " << handlesBefore << " -> " << handlesAfter;
  const long long grown =
      static_cast<long long>(memoryAfter) - static_cast<long long>(memoryBefore);
  EXPECT_LT(grown, GetParam().boundBytes)
      << "private memory " << memoryBefore << " -> " << memoryAfter << " bytes";
  RecordProperty("handles_before", std::to_string(handlesBefore));
  RecordProperty("handles_after", std::to_string(handlesAfter));
  RecordProperty("private_before", std::to_string(memoryBefore));
  RecordProperty("private_after", std::to_string(memoryAfter));
  std::printf("handles %ld -> %ld, private memory %zu -> %zu bytes\n", handlesBefore, handlesAfter,
              memoryBefore, memoryAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, WineLoadCyclesTest,
    ::testing::Values(CycleCase{"NoExportCalled", Calls::kNone, 2LL * 1024 * 1024},
                      CycleCase{"ConnectAndDisconnect", Calls::kConnectAndDisconnect,
                                2LL * 1024 * 1024},
                      CycleCase{"ThrowingSetCallbacks", Calls::kThrowingSetCallbacks, 64LL * 1024}),
    [](const ::testing::TestParamInfo<CycleCase>& row) { return std::string(row.param.name); });

struct FirstCall {
  HMODULE module;
  int internalErrorsSeen = -1;
};

// A fresh thread: a first export call that throws nothing, then one during which
// every allocation of the module fails (the log channel exists already).
DWORD WINAPI CallOnAFreshThread(LPVOID parameter) {
  auto* call = static_cast<FirstCall*>(parameter);
  const auto description = reinterpret_cast<GetPhoneInterfaceDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(call->module, "GetPhoneInterfaceDescription")));
  const auto setCallbacks = reinterpret_cast<SetCallbacksFn>(
      reinterpret_cast<void*>(GetProcAddress(call->module, "SetCallbacks")));
  PhoneInterfaceDescription out{};
  description(&out);
  ModuleMallocFailure failure(call->module);
  const int before = internalErrors;
  failure.FailEveryOnThisThread();
  setCallbacks(nullptr, &CountInternalErrors, nullptr, nullptr);
  failure.Stop();
  call->internalErrorsSeen = internalErrors - before;
  return 0;
}

TEST(WineExceptionRecordTest, AThreadsFirstExceptionInsideTheModuleNeedsNoHeap) {
  WinePlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  ASSERT_TRUE(ModuleMallocFailure(plugin.module()).hooked());
  // The log channel is built on the host's thread (never Connect with default
  // settings: a loopback port that refuses).
  plugin.WriteSettings(LoopbackSettings(9));
  HostRecorder host;
  plugin.RegisterHost(host);
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_EQ(plugin.Disconnect(), 0);
  FirstCall call{plugin.module()};
  const HANDLE thread = CreateThread(nullptr, 0, &CallOnAFreshThread, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeThread(thread, &exitCode);
  CloseHandle(thread);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(call.internalErrorsSeen, 1) << "the exception was not caught at the boundary";
}

}  // namespace
}  // namespace pinwatch::test
