// Loading and unloading the DLL leaves nothing behind: a host that scans its plugin
// folder loads and unloads every DLL in it, and one that reconnects by reloading
// does so for months. 1000 LoadLibrary/FreeLibrary cycles, with no export called
// and with a Connect/Disconnect in each, keep the process's handles and private
// memory where they were.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>

#include "process_usage_win.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

using ConnectCall = int(WINAPI*)();

struct CycleCase {
  const char* name;
  bool connect;
};

void PrintTo(const CycleCase& row, std::ostream* out) { *out << row.name; }

class WineLoadCyclesTest : public ::testing::TestWithParam<CycleCase> {};

// One load and unload of the module at `path`; with `connect`, a Connect and a
// Disconnect in between (the settings point at a loopback port nobody serves).
void Cycle(const std::string& path, bool connect) {
  const HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
  if (connect) {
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
    ASSERT_NO_FATAL_FAILURE(Cycle(path, GetParam().connect));
  }
  const long handlesBefore = OpenHandleCount();
  const std::size_t memoryBefore = CommittedPrivateBytes();
  ASSERT_GT(handlesBefore, 0) << "the handle table cannot be read";
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NO_FATAL_FAILURE(Cycle(path, GetParam().connect));
  }
  const long handlesAfter = OpenHandleCount();
  const std::size_t memoryAfter = CommittedPrivateBytes();

  // A handle or a few KB per cycle would come to 1000 handles or megabytes.
  EXPECT_LT(handlesAfter - handlesBefore, 50)
      << "handles " << handlesBefore << " -> " << handlesAfter;
  const long long grown =
      static_cast<long long>(memoryAfter) - static_cast<long long>(memoryBefore);
  EXPECT_LT(grown, 2LL * 1024 * 1024)
      << "private memory " << memoryBefore << " -> " << memoryAfter << " bytes";
  RecordProperty("handles_before", std::to_string(handlesBefore));
  RecordProperty("handles_after", std::to_string(handlesAfter));
  RecordProperty("private_before", std::to_string(memoryBefore));
  RecordProperty("private_after", std::to_string(memoryAfter));
  std::printf("handles %ld -> %ld, private memory %zu -> %zu bytes\n", handlesBefore, handlesAfter,
              memoryBefore, memoryAfter);
}

INSTANTIATE_TEST_SUITE_P(Cycles, WineLoadCyclesTest,
                         ::testing::Values(CycleCase{"NoExportCalled", false},
                                           CycleCase{"ConnectAndDisconnect", true}),
                         [](const ::testing::TestParamInfo<CycleCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace pinwatch::test
