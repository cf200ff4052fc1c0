// The waiting that both platforms share.
#include "support/process_census.h"

#include <thread>

namespace pinwatch::test {

int WaitForThreadCount(int expected, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Counted once before the deadline is looked at, so even a zero `bound` returns a real count; a
  // time-out shows only as a result other than `expected`.
  int count = ThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

}  // namespace pinwatch::test
