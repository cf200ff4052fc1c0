// A host that calls the module's exports from two threads at once: the module
// serialises them, so the host survives and each Connect's polling thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "integration/boundary_fixture.h"

namespace pinwatch::testing {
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

}  // namespace
}  // namespace pinwatch::testing
