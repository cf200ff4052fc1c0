// A set-variable callback for the unload tests that outlast the unload's bound: the
// first call after a test arms it holds the polling thread in the host, either until
// the test lets it go or for a time of its own, whatever the test does meanwhile.
// Its words are relaxed atomics: the thread's way back into the module is then
// ordered with nothing the unloading thread did, as for a host callback that waits
// for something of its own, and ThreadSanitizer sees whatever the unload still
// touches of that thread. The cookie is the HostRecorder.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "pinwatch/plugin_api.h"
#include "support/host_recorder.h"

namespace pinwatch::test {

struct HeldCall {
  // Zero: held until `released`; otherwise held this long.
  std::chrono::milliseconds holdFor{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  std::atomic<bool> left{false};  // the held call is on its way back to the module

  // Waits until the polling thread sits in the call; false after `bound`.
  bool WaitUntilEntered(std::chrono::milliseconds bound) const {
    const auto start = std::chrono::steady_clock::now();
    while (!entered.load(std::memory_order_relaxed)) {
      if (std::chrono::steady_clock::now() - start > bound) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// Armed before Connect: the thread that Connect starts sees it.
inline std::atomic<HeldCall*> armedHeldCall{nullptr};

inline int PINWATCH_CALL HoldingSet(void* cookie, const char* name, const char* value) {
  const int result = HostRecorder::Set(cookie, name, value);
  HeldCall* held = armedHeldCall.exchange(nullptr, std::memory_order_relaxed);
  if (held == nullptr) {
    return result;
  }
  held->entered.store(true, std::memory_order_relaxed);
  if (held->holdFor.count() > 0) {
    std::this_thread::sleep_for(held->holdFor);
  } else {
    // Only a test that never lets go reaches the bound.
    const auto start = std::chrono::steady_clock::now();
    while (!held->released.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  held->left.store(true, std::memory_order_relaxed);
  return result;
}

}  // namespace pinwatch::test
