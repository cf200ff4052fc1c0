// Name lookups of Pinwatch.dll against a name server that keeps silent (the launcher,
// netns-run.sh --resolver silent, points the resolver at this process): 1000 Connect/Disconnect
// cycles keep the process's threads and handles bounded, ask the name server once
// and report the polls that find that lookup still running as a resolve timeout;
// FreeLibrary without Disconnect while a lookup hangs unmaps the module, and when
// the name server answers afterwards the host hears nothing more. A lookup walked
// away from at its bound is given back once it has ended, so that names resolve
// again.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "process_usage_win.h"
#include "support/lookup_fixture.h"
#include "support/module_setup.h"
#include "support/process_census.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

class WineLookupTest : public LookupFixture<WinePlugin> {};

TEST_F(WineLookupTest, ThousandCyclesWithAHungLookupKeepThreadsAndHandlesBounded) {
  {
    HostRecorder host;
    ASSERT_NO_FATAL_FAILURE(ConnectUntilTheNameServerIsAsked(host));
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  // The first lookup now hangs, walked away from.
  const int threadsBefore = ThreadCount();
  const long handlesBefore = OpenHandleCount();
  std::size_t timeouts = 0;
  std::vector<std::string> otherFailures;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    HostRecorder host;
    ASSERT_NO_FATAL_FAILURE(ConnectUntilTheLookup(host));
    EXPECT_EQ(plugin.Disconnect(), 0);
    for (const std::string& line : host.LogLines()) {
      if (line == "<Pinwatch.dll> Failed to resolve host address, WSA error 11002\n") {
        ++timeouts;
      } else if (line.find("Failed to resolve") != std::string::npos) {
        otherFailures.push_back(line);
      }
    }
  }
  const int threadsAfter = ThreadCount();
  const long handlesAfter = OpenHandleCount();

  // A thread or a handle kept per cycle comes to a thousand.
  EXPECT_LT(threadsAfter, threadsBefore + 10) << threadsBefore << " -> " << threadsAfter;
  EXPECT_LT(handlesAfter, handlesBefore + 50) << handlesBefore << " -> " << handlesAfter;
  // One lookup outstanding at most: the name server heard of one only, and the
  // polls that found it still running reported the resolve timeout.
  EXPECT_EQ(server.Answer().size(), 1u);
  EXPECT_GT(timeouts, 0u);
  EXPECT_TRUE(otherFailures.empty()) << ::testing::PrintToString(otherFailures);
  std::printf("threads %d -> %d, handles %ld -> %ld, resolve timeouts logged %zu\n", threadsBefore,
              threadsAfter, handlesBefore, handlesAfter, timeouts);
}

// Seen as running after it has ended, the abandoned lookup would fail every later
// poll with the time-out code, across Connect and Disconnect, until the unload.
TEST_F(WineLookupTest, LookupAbandonedAtItsBoundIsGivenBackOnceEndedAndNamesResolveAgain) {
  ASSERT_NO_FATAL_FAILURE(
      AbandonALookupAtItsBoundThenEndIt("Failed to resolve host address, WSA error 11002\n"));
  HostRecorder host;
  EXPECT_TRUE(ResolvesALoopbackNameAgain(host, "Connection failed, WSA error 10061\n"))
      << ::testing::PrintToString(host.Calls());
  EXPECT_EQ(plugin.Disconnect(), 0);
}

TEST_F(WineLookupTest, FreeLibraryDuringAHungLookupUnmapsTheModuleAndTheAnswerFindsNothing) {
  HostRecorder host;
  ASSERT_NO_FATAL_FAILURE(ConnectUntilTheNameServerIsAsked(host));
  const void* code = reinterpret_cast<const void*>(plugin.Proc("Connect"));

  plugin.Unload();  // no Disconnect
  const std::size_t eventsAtUnload = host.Events().size();
  EXPECT_FALSE(IsMapped(code)) << "the module stayed mapped after FreeLibrary";

  // The answer ends the lookup on the system's thread: nothing of the module may
  // run then (it is gone), and the host hears nothing.
  EXPECT_EQ(server.Answer().size(), 1u);
  Sleep(1000);
  EXPECT_EQ(host.Events().size(), eventsAtUnload) << ::testing::PrintToString(host.Calls());
}

}  // namespace
}  // namespace pinwatch::test
