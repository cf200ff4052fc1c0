// LookupFixture: the SetUp of the module tests against the silent name server
// (netns-run.sh --resolver silent points the resolver at it), natively and under Wine. The test
// is skipped unless the module's sockets stay on loopback; the name server is bound
// at 127.0.0.1:53, a private copy of the built module is loaded, and its settings
// file names a module that only that name server could resolve. No host is
// registered until ConnectUntilTheLookup.
//
// The fixture steps name the platform's codes, which the tests pass in: the
// resolver's time-out (3 natively, 11002 on Windows) and a refused connect.
//
// `Plugin` is LoadedPlugin or a view of it (WinePlugin).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/host_recorder.h"
#include "support/loaded_plugin.h"
#include "support/module_setup.h"
#include "support/silent_name_server.h"

namespace pinwatch::test {

// The log line of a poll that has begun its lookup.
inline const std::string kLookupConnectLine =
    std::string("Device: Connect to ") + kNameServedBySilentServer + ":80";

template <typename Plugin = LoadedPlugin>
class LookupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SocketsStayOnLoopback()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
    ASSERT_TRUE(server.bound()) << "cannot play the name server at 127.0.0.1:53";
    ASSERT_TRUE(plugin.loaded());
    plugin.WriteSettings(DeviceSettings(kNameServedBySilentServer, "80"));
  }

  // Connects with a fresh host and waits until the poll has begun its lookup.
  void ConnectUntilTheLookup(HostRecorder& host) {
    plugin.RegisterHost(host);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(host.WaitForLog(kLookupConnectLine, std::chrono::seconds(10)))
        << ::testing::PrintToString(host.Calls());
  }

  // The same, and waits until the lookup has asked the name server, which never
  // answers it: from then on that lookup hangs.
  void ConnectUntilTheNameServerIsAsked(HostRecorder& host) {
    ASSERT_NO_FATAL_FAILURE(ConnectUntilTheLookup(host));
    ASSERT_TRUE(server.WaitForQuery(std::chrono::seconds(10)))
        << "the lookup never asked the name server";
  }

  // A lookup runs past its bound: the poll logs `timedOutLine`, the lookup is walked
  // away from and kept, and Disconnect leaves it running. The name server then
  // answers it, which ends it on the system's thread.
  void AbandonALookupAtItsBoundThenEndIt(const std::string& timedOutLine) {
    HostRecorder host;
    ASSERT_NO_FATAL_FAILURE(ConnectUntilTheNameServerIsAsked(host));
    // The bound is 3 s; only a hang takes longer than this.
    ASSERT_TRUE(host.WaitForLog(timedOutLine, std::chrono::seconds(20)))
        << ::testing::PrintToString(host.Calls());
    ASSERT_EQ(plugin.Disconnect(), 0);
    ASSERT_EQ(server.Answer().size(), 1u);
  }

  // Connects with a fresh host to a name of the hosts file ("localhost", loopback) at
  // port 1, where nothing listens, polling every 1000 ms; waits until a poll has got
  // past the lookup to the connect, which logs `refusedLine`. Queries reaching the
  // name server meanwhile are answered. False when no poll got there within a bound
  // that only a hang reaches: every poll failed to resolve.
  bool ResolvesALoopbackNameAgain(HostRecorder& host, const std::string& refusedLine) {
    plugin.WriteSettings(DeviceSettings("localhost", "1", "PollPeriodMs=1000\r\n"));
    plugin.RegisterHost(host);
    EXPECT_EQ(plugin.Connect(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!host.WaitForLog(refusedLine, std::chrono::milliseconds(50))) {
      server.Answer();
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
    }
    return true;
  }

  SilentNameServer server;
  Plugin plugin{BuiltModulePath()};
};

}  // namespace pinwatch::test
