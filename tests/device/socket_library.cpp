// Starts the socket library once for the whole test program: the tests' own
// servers and clients open sockets outside any Device.
#include <gtest/gtest.h>

#include "device/socket.h"

namespace pinwatch::test {
namespace {

class SocketLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(SocketLibraryStart(), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      SocketLibraryStop();
    }
  }

 private:
  bool started_ = false;
};

[[maybe_unused]] ::testing::Environment* const kSocketLibrary =
    ::testing::AddGlobalTestEnvironment(new SocketLibrary);

}  // namespace
}  // namespace pinwatch::test
