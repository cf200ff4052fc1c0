// LookupFixture: the SetUp of the module tests against the silent name server
// (silent-dns-run.sh points the resolver at it), natively and under Wine. The test
// is skipped unless the module's sockets stay on loopback; the name server is bound
// at 127.0.0.1:53, a private copy of the built module is loaded, and its settings
// file names a module that only that name server could resolve. No host is
// registered until ConnectUntilTheLookup.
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

  SilentNameServer server;
  Plugin plugin{BuiltModulePath()};
};

}  // namespace pinwatch::test
