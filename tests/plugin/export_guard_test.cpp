// The exports' exception boundary: whatever a body throws stays inside the module,
// the host gets the failure value and one log line, and a log channel that throws
// as well leaves the boundary silent.
#include "plugin/export_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host_callbacks.h"
#include "base/log.h"

namespace pinwatch {
namespace {

// The fixture registers the recorder's own address as the cookie, which is how the static callback
// finds its way back to the object.
struct RecordingHost {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* host = static_cast<RecordingHost*>(cookie);
    // Counted before the throw, so an attempt to log is visible even when no line is kept.
    ++host->logCalls;
    if (host->logThrows) {
      throw std::runtime_error("host log failed");
    }
    host->lines.emplace_back(text);
  }
  bool logThrows = false;
  int logCalls = 0;
  std::vector<std::string> lines;
};

class ExportGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As at load: a plugin test before may have ended with its plugin's unload.
    PluginHostCallbacks().AdmitEveryThread();
    PluginHostCallbacks().SetCallbacks(&host, &RecordingHost::Log, nullptr, nullptr);
  }
  void TearDown() override {
    PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  RecordingHost host;
};

struct ThrowCase {
  const char* name;
  std::function<void()> raise;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the raw bytes of
// the struct.
void PrintTo(const ThrowCase& row, std::ostream* out) { *out << row.name; }

class ExportGuardThrowTest : public ExportGuardTest,
                             public ::testing::WithParamInterface<ThrowCase> {};

// The body would return 0 and the failure value is 1, so the result shows which of the two came
// back. The return after the throw is not reached but gives the lambda its int type.
TEST_P(ExportGuardThrowTest, ReturnsTheFailureValueAndSaysSoOnce) {
  const int result = GuardedExport("Connect", 1, [] {
    GetParam().raise();
    return 0;
  });
  EXPECT_EQ(result, 1);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0], LogPrefix() + "Internal error in Connect, nothing done\n");
}

TEST_P(ExportGuardThrowTest, ExportWithoutResultStopsTheExceptionToo) {
  // There is no result to check here, so the flag proves that the body ran up to the throw.
  bool ranToTheThrow = false;
  GuardedExport("SetCallbacks", [&] {
    ranToTheThrow = true;
    GetParam().raise();
  });
  EXPECT_TRUE(ranToTheThrow);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0], LogPrefix() + "Internal error in SetCallbacks, nothing done\n");
}

TEST_P(ExportGuardThrowTest, StaysSilentWhenTheLogThrowsAsWell) {
  host.logThrows = true;
  // Failure is 0 and success 1 here, the reverse of Connect above: the caller chooses the failure
  // value.
  const int result = GuardedExport("ShowSettings", 0, [] {
    GetParam().raise();
    return 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(host.logCalls, 1) << "the boundary did not try to log";
  EXPECT_TRUE(host.lines.empty());
}

// The thrown int does not derive from std::exception, so only a catch-all handler can stop it.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, ExportGuardThrowTest,
    ::testing::Values(ThrowCase{"OutOfMemory", [] { throw std::bad_alloc(); }},
                      ThrowCase{"StandardError", [] { throw std::runtime_error("broken"); }},
                      ThrowCase{"NotAStandardException", [] { throw 42; }}),
    [](const ::testing::TestParamInfo<ThrowCase>& row) { return std::string(row.param.name); });

TEST_F(ExportGuardTest, ABodyThatReturnsPassesItsResultUntouched) {
  EXPECT_EQ(GuardedExport("Connect", 1, [] { return 0; }), 0);
  // 7 rather than 1 shows that the result is not reduced to a yes or no.
  EXPECT_EQ(GuardedExport("ShowSettings", 0, [] { return 7; }), 7);
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(ExportGuardTest, ALogCallbackThatThrowsInsideTheBodyIsStoppedAtTheBoundary) {
  // The host's own callback throws on the first line the body logs; the boundary's
  // line then throws too and is dropped.
  host.logThrows = true;
  const int result = GuardedExport("Disconnect", 0, [] {
    PINWATCH_LOG("Disconnect...");
    return 5;
  });
  EXPECT_EQ(result, 0);
  // One call is the body's own line, the other the boundary's attempt to report the exception.
  EXPECT_EQ(host.logCalls, 2);
}

}  // namespace
}  // namespace pinwatch
