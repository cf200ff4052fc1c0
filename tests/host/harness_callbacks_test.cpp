// Tests of the callbacks that the harness gives the plugin: what they print and
// the faults of the plugin they catch.
#include "host/harness_callbacks.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pinwatch::host {
namespace {

// Calls the static callbacks as a plugin would and reads back what they print and count. The
// fixture chains a string stream, a HostOutput whose clock stands at 5 ms and which draws no
// lamps, and the callbacks under test. Each member is built from the one before it, so their order
// must stay. The last test builds its own chain, because it needs the callbacks object gone while
// the output is still there.
class HarnessCallbacksTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  HostOutput output{out, [] { return std::chrono::milliseconds(5); }, std::nullopt};
  HarnessCallbacks callbacks{output};
};

TEST_F(HarnessCallbacksTest, PrintsWhatArrivesWithTheRightCookie) {
  HarnessCallbacks::Log(callbacks.cookie(), "<Pinwatch.dll> Connected to device\n");
  EXPECT_EQ(HarnessCallbacks::SetVariable(callbacks.cookie(), "pinwatchState", "165"), 0);
  EXPECT_EQ(HarnessCallbacks::ClearVariable(callbacks.cookie(), "pinwatchState"), 0);
  EXPECT_EQ(out.str(),
            "[    0.005] log: <Pinwatch.dll> Connected to device\n"
            "[    0.005] set pinwatchState = 165\n"
            "[    0.005] clear pinwatchState\n");
  EXPECT_EQ(callbacks.wrongCookies(), 0);
  EXPECT_EQ(callbacks.callsAfterDisconnect(), 0);
}

TEST_F(HarnessCallbacksTest, WarnsOfEveryWrongCookieAndStillPrints) {
  int other = 0;
  // Even a null cookie is counted on the fixture's instance, so the callbacks must not depend on
  // the cookie to find that instance.
  HarnessCallbacks::Log(nullptr, "x\n");
  HarnessCallbacks::SetVariable(&other, "pinwatchConn", "1");
  HarnessCallbacks::ClearVariable(&other, "pinwatchState");
  EXPECT_EQ(callbacks.wrongCookies(), 3);
  const std::string text = out.str();
  EXPECT_NE(text.find("warning: log callback got cookie"), std::string::npos) << text;
  EXPECT_NE(text.find("warning: set-variable callback got cookie"), std::string::npos) << text;
  EXPECT_NE(text.find("warning: clear-variable callback got cookie"), std::string::npos) << text;
  EXPECT_NE(text.find("set pinwatchConn = 1"), std::string::npos) << text;
  EXPECT_NE(text.find("clear pinwatchState"), std::string::npos) << text;
}

TEST_F(HarnessCallbacksTest, WarnsOfCallsAfterDisconnect) {
  HarnessCallbacks::SetVariable(callbacks.cookie(), "pinwatchConn", "1");
  EXPECT_EQ(out.str().find("warning"), std::string::npos);
  // From here on a call is late even with the right cookie. The two counters are separate: this
  // one rises to 1 while wrongCookies stays 0.
  callbacks.MarkDisconnected();
  HarnessCallbacks::Log(callbacks.cookie(), "late\n");
  EXPECT_EQ(callbacks.callsAfterDisconnect(), 1);
  EXPECT_EQ(callbacks.wrongCookies(), 0);
  EXPECT_NE(out.str().find("warning: log callback after Disconnect returned"), std::string::npos)
      << out.str();
}

TEST_F(HarnessCallbacksTest, NullTextsDoNotCrash) {
  // Building a std::string from a null pointer is undefined, so null has to be replaced by
  // "(null)" before the line is put together.
  HarnessCallbacks::Log(callbacks.cookie(), nullptr);
  HarnessCallbacks::SetVariable(callbacks.cookie(), nullptr, nullptr);
  EXPECT_EQ(out.str(),
            "[    0.005] log: (null)\n"
            "[    0.005] set (null) = (null)\n");
}

TEST(HarnessCallbacksLifetimeTest, CallsWithoutAnInstanceAreDropped) {
  std::ostringstream out;
  // Outlives the callbacks object in the braces below, so a line printed by mistake afterwards
  // would land in `out` and fail the last check.
  HostOutput output(
      out, [] { return std::chrono::milliseconds(0); }, std::nullopt);
  { HarnessCallbacks callbacks(output); }
  // Whatever the cookie, nothing is left to print to.
  HarnessCallbacks::Log(&output, "late\n");
  // With no instance the result is -1, against 0 when a live one took the call.
  EXPECT_EQ(HarnessCallbacks::SetVariable(&output, "a", "b"), -1);
  EXPECT_EQ(HarnessCallbacks::ClearVariable(nullptr, "a"), -1);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pinwatch::host
