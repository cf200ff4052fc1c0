// The system resolver on POSIX systems: a lookup gives back all the resolver handed
// it, so that a module polled by name for months does not grow the host's heap.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "device/socket.h"

namespace pinwatch::test {
namespace {

TEST(PosixNameLookup, RepeatedLookupsKeepNoMemory) {
  SocketAddress address;
  // The resolver sets itself up at its first call, once.
  ASSERT_EQ(LookUpHost("localhost", 80, &address), 0);
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(LookUpHost("localhost", 80, &address), 0);
  }
  const std::size_t after = mallinfo2().uordblks;
  // One result list is some hundred bytes: a list kept per lookup makes far more.
  EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << after - before << " bytes";
}

}  // namespace
}  // namespace pinwatch::test
