// A host that calls the module's exports from two threads at once, or from inside
// its own callback: the module serialises the calls, so the host survives and each
// Connect's polling thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "integration/boundary_fixture.h"

namespace pinwatch::test {
namespace {

constexpr int kCycles = 50;

using HostThreadsTest = BoundaryTest;

TEST_F(HostThreadsTest, ConnectAndDisconnectFromTwoThreadsAtOnce) {
  std::atomic<int> failures{0};
  auto cycle = [&] {
    for (int i = 0; i < kCycles; ++i) {
      if (plugin.Connect() != 0) {
        ++failures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (plugin.Disconnect() != 0) {
        ++failures;
      }
    }
  };
  std::thread first(cycle);
  std::thread second(cycle);
  first.join();
  second.join();

  EXPECT_EQ(failures.load(), 0);
  // Every Connect started one polling thread, and every one of them has ended.
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 2 * kCycles);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), 2 * kCycles);
}

TEST_F(HostThreadsTest, OtherExportsWhileAnotherThreadConnects) {
  std::atomic<bool> cycling{true};
  std::atomic<int> failures{0};
  std::thread connecting([&] {
    for (int i = 0; i < kCycles; ++i) {
      PhoneSettings settings{};
      if (plugin.GetPhoneSettings(&settings) != 0 || plugin.Connect() != 0) {
        ++failures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (plugin.Disconnect() != 0) {
        ++failures;
      }
    }
    cycling = false;
  });
  int rounds = 0;
  while (cycling || rounds == 0) {
    ++rounds;
    plugin.SetCallbacks(&host, &HostRecorder::Log, nullptr, nullptr);
    plugin.SetSetVariableCallback(&HostRecorder::Set);
    plugin.SetClearVariableCallback(&HostRecorder::Clear);
    plugin.SetPagingTxCallback(nullptr);
    plugin.SetClearDialCallback(nullptr);
    PhoneCapabilities* capabilities = nullptr;
    plugin.GetPhoneCapabilities(&capabilities);
    PhoneSettings settings{};
    if (plugin.GetPhoneSettings(&settings) != 0 || settings.first != 1 ||
        plugin.SetRegistrationState(1) != 0 || plugin.Ring(0) != 0) {
      ++failures;
    }
  }
  connecting.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), kCycles);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), kCycles);
  for (const HostEvent& event : host.Events()) {
    EXPECT_EQ(event.cookie, &host) << event.text;
  }
}

// A host whose log callback calls back into the module on the same thread: the
// module's lock lets it in instead of waiting for itself.
struct ReenteringHost {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* self = static_cast<ReenteringHost*>(cookie);
    HostRecorder::Log(&self->recorder, text);
    if (std::string(text).find("Setting loaded") != std::string::npos && !self->reentered) {
      self->reentered = true;
      self->disconnectResult = self->plugin->Disconnect();
    }
  }
  explicit ReenteringHost(LoadedPlugin* module) : plugin(module) {}
  LoadedPlugin* plugin;
  HostRecorder recorder;
  bool reentered = false;
  int disconnectResult = -1;
};

TEST_F(HostThreadsTest, LogCallbackMayCallDisconnectFromInsideConnect) {
  ReenteringHost reentering(&plugin);
  plugin.SetCallbacks(&reentering, &ReenteringHost::Log, nullptr, nullptr);
  // The cookie now is the re-entering host, which has no variables.
  plugin.SetSetVariableCallback(nullptr);
  plugin.SetClearVariableCallback(nullptr);
  // A lock that did not let its own thread in again would hang here.
  EXPECT_EQ(plugin.Connect(), 0);
  EXPECT_TRUE(reentering.reentered);
  EXPECT_EQ(reentering.disconnectResult, 0);
  EXPECT_TRUE(reentering.recorder.WaitForLog("ConnKeepaliveProc Start", std::chrono::seconds(10)))
      << "Connect went on to start polling after the inner Disconnect";
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_TRUE(reentering.recorder.WaitForLog("ConnKeepaliveProc Exit", std::chrono::seconds(1)));
}

}  // namespace
}  // namespace pinwatch::test
