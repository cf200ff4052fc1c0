// No exception leaves an export: allocations on the host's thread fail inside
// Connect and Disconnect, one at a time and all at once, and the host gets the
// export's result back and can go on using the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "integration/boundary_fixture.h"
#include "support/heap_hook.h"

namespace pinwatch::test {
namespace {

using std::chrono::seconds;

// Far above the allocations of one Connect or Disconnect: a loop that reaches it
// never saw the call run through.
constexpr std::size_t kAllocationLimit = 5000;

class ExportBoundaryTest : public BoundaryTest {
 protected:
  void SetUp() override {
    BoundaryTest::SetUp();
    if (!IsSkipped() && !HasFatalFailure()) {
      // The host's log has memory of its own: only the module's allocations fail.
      plugin.SetCallbacks(&host, &LogWithHostMemory, nullptr, nullptr);
    }
  }

  static void PINWATCH_CALL LogWithHostMemory(void* cookie, const char* text) {
    AllocationsSucceedHere hostMemory;
    HostRecorder::Log(cookie, text);
  }

  // How often the simulator's inputs (11010010) were published.
  static int StatesPublished(const std::vector<HostEvent>& events) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const HostEvent& e) {
      return e.kind == HostEvent::kSet && e.name == "pinwatchState" && e.text == "210";
    }));
  }

  // Connect works as usual: it returns 0 and the simulator's inputs get published.
  void ExpectConnectPolls() {
    const int before = StatesPublished(host.Events());
    EXPECT_EQ(plugin.Connect(), 0);
    EXPECT_TRUE(host.WaitUntil(
        [&](const std::vector<HostEvent>& events) { return StatesPublished(events) > before; },
        seconds(10)))
        << "Connect published no state";
    EXPECT_EQ(plugin.Disconnect(), 0);
  }
};

TEST_F(ExportBoundaryTest, EachFailedAllocationOfConnectReturnsToTheHost) {
  ExpectConnectPolls();  // the log channel exists from here on
  const std::string caughtLine = "Internal error in Connect, nothing done";
  const std::string threadStart = "ConnKeepaliveProc Start";
  int caughtSoFar = 0;
  int startsSoFar = CountLog(threadStart);
  std::size_t index = 0;
  for (; index < kAllocationLimit; ++index) {
    FailOneAllocationOnThisThread(index);
    const int result = plugin.Connect();
    const bool failed = StopFailingAllocations();
    EXPECT_EQ(plugin.Disconnect(), 0);
    const int caught = CountLog(caughtLine) - caughtSoFar;
    caughtSoFar += caught;
    const int started = CountLog(threadStart) - startsSoFar;
    startsSoFar += started;
    if (!failed) {
      break;  // this Connect got all its memory
    }
    // The failure was handled where it happened, or the export caught it and said
    // so once. Connect returns 0 exactly when polling started, and 1 (its failure
    // value) when it could not start.
    EXPECT_LE(caught, 1) << "allocation " << index;
    EXPECT_EQ(result, started == 1 ? 0 : 1) << "allocation " << index;
    if (caught == 1) {
      EXPECT_EQ(result, 1) << "allocation " << index;
    }
  }
  ASSERT_LT(index, kAllocationLimit) << "Connect never ran through";
  ExpectConnectPolls();
}

TEST_F(ExportBoundaryTest, ConnectWithoutAnyMemoryReturnsAndALaterConnectWorks) {
  // The module's first log line comes in this Connect, so the log channel itself
  // cannot be built: the export has to stay silent.
  FailEveryAllocationOnThisThread();
  const int result = plugin.Connect();
  const bool failed = StopFailingAllocations();
  ASSERT_TRUE(failed);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 0) << "polling started without memory";

  ExpectConnectPolls();
  EXPECT_EQ(CountLog("Setting loaded"), 1);
}

TEST_F(ExportBoundaryTest, EachFailedAllocationOfDisconnectStillStopsPolling) {
  std::size_t index = 0;
  for (; index < kAllocationLimit; ++index) {
    ASSERT_EQ(plugin.Connect(), 0);
    FailOneAllocationOnThisThread(index);
    const int result = plugin.Disconnect();
    const bool failed = StopFailingAllocations();
    EXPECT_EQ(result, 0) << "allocation " << index;
    EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), CountLog("ConnKeepaliveProc Start"))
        << "a polling thread outlived Disconnect, allocation " << index;
    if (!failed) {
      break;
    }
  }
  ASSERT_LT(index, kAllocationLimit) << "Disconnect never ran through";
  ExpectConnectPolls();
}

}  // namespace
}  // namespace pinwatch::test
