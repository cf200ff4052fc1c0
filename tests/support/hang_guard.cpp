// The bounded call, the same on both platforms.
#include "support/hang_guard.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace pinwatch::test {

// The reporting end of RunBounded. It never returns, so a caller needs no recovery path after it.
void FailHung(const char* what, std::chrono::seconds bound) {
  std::printf("FAILED: %s did not return within %lld s\n", what,
              static_cast<long long>(bound.count()));
  // Flushed by hand because the process may end without the usual flushing of stdio buffers, which
  // would lose the line above.
  std::fflush(stdout);
  EndHungProcess();
}

void RunBounded(const char* what, std::chrono::seconds bound, const std::function<void()>& call) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read once more after the loop, so a call that returned just as the deadline passed still
  // counts as returned.
  if (!returned.load()) {
    FailHung(what, bound);
  }
  caller.join();
}

}  // namespace pinwatch::test
