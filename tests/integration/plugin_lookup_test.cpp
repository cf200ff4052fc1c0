// Name lookups through the module against a name server that keeps silent (the
// launcher, netns-run.sh --resolver silent, points the resolver at this process): Connect and
// Disconnect many times over keep the process's threads and descriptors bounded and
// ask the name server once, and dlclose without Disconnect while a lookup hangs
// unloads the module for real; when the name server answers afterwards, nothing of
// the module runs and the host hears nothing more. A lookup walked away from at its
// bound is given back once it has ended, so that names resolve again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/loaded_plugin.h"
#include "support/lookup_fixture.h"
#include "support/module_setup.h"
#include "support/process_census.h"
#include "support/system_resolver.h"

namespace pinwatch::test {
namespace {

using std::chrono::seconds;

class PluginLookupTest : public LookupFixture<> {};

TEST_F(PluginLookupTest, ThousandCyclesWithAHungLookupKeepThreadsAndDescriptorsBounded) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  {
    HostRecorder host;
    ASSERT_NO_FATAL_FAILURE(ConnectUntilTheNameServerIsAsked(host));
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
  // The first lookup now hangs, walked away from.
  const int threadsBefore = ThreadCount();
  const int descriptorsBefore = OpenDescriptors();
  std::size_t failures = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    HostRecorder host;
    ASSERT_NO_FATAL_FAILURE(ConnectUntilTheLookup(host));
    EXPECT_EQ(plugin.Disconnect(), 0);
    for (const std::string& line : host.LogLines()) {
      failures += line.find("Failed to resolve host address, WSA error ") != std::string::npos;
    }
  }
  const int threadsAfter = ThreadCount();
  const int descriptorsAfter = OpenDescriptors();

  // A thread or a descriptor kept per cycle comes to a thousand.
  EXPECT_LT(threadsAfter, threadsBefore + 10) << threadsBefore << " -> " << threadsAfter;
  EXPECT_LT(descriptorsAfter, descriptorsBefore + 10)
      << descriptorsBefore << " -> " << descriptorsAfter;
  // One lookup outstanding at most: the name server heard of one only, and the
  // polls that found it still running reported the resolve failure.
  EXPECT_EQ(server.Answer().size(), 1u);
  EXPECT_GT(failures, 0u);
  std::printf("threads %d -> %d, descriptors %d -> %d, resolve failures logged %zu\n",
              threadsBefore, threadsAfter, descriptorsBefore, descriptorsAfter, failures);
}

// Seen as running after it has ended, the abandoned lookup would fail every later
// poll with the time-out code, across Connect and Disconnect, until the unload.
TEST_F(PluginLookupTest, LookupAbandonedAtItsBoundIsGivenBackOnceEndedAndNamesResolveAgain) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  ASSERT_NO_FATAL_FAILURE(
      AbandonALookupAtItsBoundThenEndIt("Failed to resolve host address, WSA error 3\n"));
  HostRecorder host;
  EXPECT_TRUE(ResolvesALoopbackNameAgain(host, "Connection failed, WSA error 111\n"))
      << ::testing::PrintToString(host.Calls());
  EXPECT_EQ(plugin.Disconnect(), 0);
}

TEST_F(PluginLookupTest, DlcloseDuringAHungLookupUnloadsTheModuleAndTheAnswerFindsNothing) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  HostRecorder host;
  ASSERT_NO_FATAL_FAILURE(ConnectUntilTheNameServerIsAsked(host));
  const std::string copy = plugin.modulePath();

  plugin.Unload();  // no Disconnect
  const std::size_t eventsAtUnload = host.Events().size();
  EXPECT_FALSE(IsMapped(copy)) << "the module stayed mapped after dlclose";

  // The answer ends the lookup on the resolver's thread: nothing of the module may
  // run then (it is gone), and the host hears nothing.
  EXPECT_EQ(server.Answer().size(), 1u);
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(host.Events().size(), eventsAtUnload) << ::testing::PrintToString(host.Calls());
}

}  // namespace
}  // namespace pinwatch::test
