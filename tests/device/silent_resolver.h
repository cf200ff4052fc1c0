// SilentResolver: a stand-in for the system resolver that keeps silent, as a name
// server that never answers makes it do. Its lookups block until the test lets them
// go (Release), and then report a name that does not exist; by then nobody waits
// for the answer. Planted through the device's socket call table (planted_lookup.h).
//
// Threads: LookUp runs on the device's lookup workers; the rest on the test's
// thread. Release before the test ends, so that no worker outlives it.
#pragma once

#include <chrono>

#include "device/socket.h"

namespace pinwatch::test {

class SilentResolver {
 public:
  // What a released lookup returns (WSAHOST_NOT_FOUND).
  static constexpr int kLateAnswer = 11001;

  // Blocks until Release; the function to plant.
  static int LookUp(const char* host, int port, SocketAddress* address);

  // Counts afresh and lets the next lookups block.
  static void Arm();
  // Lookups made since Arm.
  static int calls();
  // Waits until `count` lookups have been made since Arm; false after `timeout`. A
  // worker that was started reaches the resolver a little later.
  static bool WaitForCalls(int count, std::chrono::milliseconds timeout);
  // Waits until `count` lookups are blocked; false after `timeout`.
  static bool WaitForBlocked(int count, std::chrono::milliseconds timeout);
  // Lets every lookup go and waits until none is blocked any more; false after
  // `timeout`.
  static bool Release(std::chrono::milliseconds timeout);
};

}  // namespace pinwatch::test
