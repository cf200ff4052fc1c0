// The system's name lookups on POSIX systems: each gives back all the resolver handed
// it, so that a module polled by name for months does not grow the host's heap.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "device/name_lookup.h"
#include "support/system_resolver.h"

namespace pinwatch::test {
namespace {

int LookUpLocalhost() {
  StopSignal stop;
  int error = 0;
  NameLookup* lookup = StartSystemNameLookup("localhost", 80, &error);
  if (lookup == nullptr) {
    return error;
  }
  // In the hosts file: a bound that only a hang reaches.
  EXPECT_EQ(static_cast<int>(lookup->Wait(DeadlineAfter(10000), stop)),
            static_cast<int>(WaitResult::kReady));
  SocketAddress address;
  return lookup->Finish(&address);
}

TEST(PosixNameLookup, RepeatedLookupsKeepNoMemory) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  // The resolver sets itself up at its first call, once.
  ASSERT_EQ(LookUpLocalhost(), 0);
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(LookUpLocalhost(), 0);
  }
  const std::size_t after = mallinfo2().uordblks;
  // One result list is some hundred bytes: a list kept per lookup makes far more.
  EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << after - before << " bytes";
}

}  // namespace
}  // namespace pinwatch::test
