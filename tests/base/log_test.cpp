// The log channel: line building, the prefix, delivery and the host callback registry.
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/host_callbacks.h"
#include "support/host_recorder.h"

namespace pinwatch {
namespace {

// The base layer is linked into this program, so the module that logs is the program
// itself; the build hands over its file name.
constexpr char kThisProgramPrefix[] = "<" PINWATCH_TEST_PROGRAM_FILE "> ";

// A log line holds 2048 bytes, its terminator included; a buffer of any other size
// does not bind to the line builder's parameter.
using Line = char[2048];

// The numbers are argument positions counted from one: the format string is third and the first
// variadic argument fourth.
std::size_t BuildLine(Line& line, const std::string& prefix, const char* format, ...)
    PINWATCH_PRINTF_FORMAT(3, 4);

// Wraps the caller's arguments in a va_list, since FormatLogLine takes one. Passing the line as a
// reference to an array makes the compiler hold every caller to a buffer of exactly kLogLineSize.
std::size_t BuildLine(Line& line, const std::string& prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t length = FormatLogLine(line, prefix, format, args);
  va_end(args);
  return length;
}

// ---- Line building ----------------------------------------------------------------

struct LineCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing. Each row can then
  // pass its own number and types of variadic arguments, which a table of values could not hold.
  std::size_t (*build)(Line& line);
  std::string expected;
};

// Rows print as their names in test listings.
void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

// Compares the text up to its terminator and, separately, the returned length, which counts the
// newline but not the terminator.
TEST_P(LogLineTest, BuildsPrefixTextAndNewline) {
  const LineCase& c = GetParam();
  Line line;
  const std::size_t length = c.build(line);
  EXPECT_EQ(std::string(line), c.expected);
  EXPECT_EQ(length, c.expected.size());
}

// With the 15-character prefix "<Pinwatch.dll> ", 2030 characters of text are the
// most that still leave room for the newline and the terminator in 2048 bytes.
const std::string kLongestWholeText(2030, 'x');

// The prefix is an argument of each row, so these cases do not depend on the name of the running
// program. The rows cover the newline that is added even after text ending in one, and a prefix
// holding %d, which must come out as it went in.
INSTANTIATE_TEST_SUITE_P(
    Texts, LogLineTest,
    ::testing::Values(
        LineCase{"PrefixTextAndOneNewline",
                 [](Line& l) { return BuildLine(l, "<Pinwatch.dll> ", "Setting loaded"); },
                 "<Pinwatch.dll> Setting loaded\n"},
        LineCase{"FormatsHostAndPort",
                 [](Line& l) {
                   return BuildLine(l, "<Pinwatch.dll> ", "Device: Connect to %s:%d", "10.0.0.5",
                                    80);
                 },
                 "<Pinwatch.dll> Device: Connect to 10.0.0.5:80\n"},
        LineCase{"TextEndingInNewlineGetsASecondOne",
                 [](Line& l) { return BuildLine(l, "<Pinwatch.dll> ", "Value: %d\n", 165); },
                 "<Pinwatch.dll> Value: 165\n\n"},
        LineCase{"UnsignedConversion",
                 [](Line& l) { return BuildLine(l, "<p> ", "WSA error %u", 11001u); },
                 "<p> WSA error 11001\n"},
        LineCase{"PercentInThePrefixIsNoConversion",
                 [](Line& l) { return BuildLine(l, "<100%d.dll> ", "Setting loaded"); },
                 "<100%d.dll> Setting loaded\n"},
        LineCase{"LongestTextThatFitsKeepsItsNewline",
                 [](Line& l) {
                   // kLongestWholeText has static storage, so the lambda can use it without a
                   // capture and still convert to the function pointer.
                   return BuildLine(l, "<Pinwatch.dll> ", "%s", kLongestWholeText.c_str());
                 },
                 "<Pinwatch.dll> " + kLongestWholeText + "\n"}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

TEST(LogLine, LongTextIsCutWithinTheBuffer) {
  struct Guarded {
    Line line;
    char guard[16];
  } buffer;
  std::memset(&buffer, 'Z', sizeof buffer);
  const std::string text(5000, 'x');
  const std::size_t length = BuildLine(buffer.line, "<Pinwatch.dll> ", "%s", text.c_str());
  EXPECT_LE(length, 2047u);
  EXPECT_EQ(std::strlen(buffer.line), length);
  EXPECT_EQ(std::string(buffer.line, 15), "<Pinwatch.dll> ");
  EXPECT_EQ(std::string(buffer.line + 15, length - 15).find_first_not_of("x\n"), std::string::npos);
  EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(16, 'Z'))
      << "written past the line buffer";
}

// ---- Delivery to the host ---------------------------------------------------------

class LogChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  test::HostRecorder recorder;
};

TEST_F(LogChannelTest, DeliversPrefixedLineWithCookie) {
  PluginHostCallbacks().SetCallbacks(&recorder, &test::HostRecorder::Log, nullptr, nullptr);
  PINWATCH_LOG("Device: Connect to %s:%d", "127.0.0.1", 8080);
  const std::vector<test::HostEvent> events = recorder.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text,
            std::string(kThisProgramPrefix) + "Device: Connect to 127.0.0.1:8080\n");
  EXPECT_EQ(events[0].cookie, &recorder);
  EXPECT_EQ(LogPrefix(), kThisProgramPrefix);
}

TEST_F(LogChannelTest, LineWithoutCallbackIsDroppedNotKept) {
  // The host may switch its log off and on again: what came in between is gone,
  // and the callback it switched off is not called.
  PluginHostCallbacks().SetCallbacks(&recorder, &test::HostRecorder::Log, nullptr, nullptr);
  PINWATCH_LOG("Setting loaded");
  PluginHostCallbacks().SetCallbacks(&recorder, nullptr, nullptr, nullptr);
  PINWATCH_LOG("Disconnect...");
  PluginHostCallbacks().SetCallbacks(&recorder, &test::HostRecorder::Log, nullptr, nullptr);
  PINWATCH_LOG("ConnKeepaliveProc Start");
  const std::string prefix = kThisProgramPrefix;
  EXPECT_EQ(recorder.LogLines(), (std::vector<std::string>{prefix + "Setting loaded\n",
                                                           prefix + "ConnKeepaliveProc Start\n"}));
}

TEST_F(LogChannelTest, LinesFromAnotherThreadCarryTheSamePrefix) {
  // The polling thread logs through the same channel as the host's thread.
  PluginHostCallbacks().SetCallbacks(&recorder, &test::HostRecorder::Log, nullptr, nullptr);
  PINWATCH_LOG("Setting loaded");
  std::thread polling([] { PINWATCH_LOG("ConnKeepaliveProc Start"); });
  polling.join();
  PINWATCH_LOG("Disconnect...");
  const std::string prefix = kThisProgramPrefix;
  EXPECT_EQ(recorder.LogLines(), (std::vector<std::string>{prefix + "Setting loaded\n",
                                                           prefix + "ConnKeepaliveProc Start\n",
                                                           prefix + "Disconnect...\n"}));
}

// ---- The registry's wrappers ------------------------------------------------------

// Every callback of the registry, recording into the one object that is the cookie
// and answering with results of its own, so that a result lost on the way shows.
struct AnsweringHost {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    Of(cookie).calls.push_back(std::string("log ") + text);
  }
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value) {
    Of(cookie).calls.push_back(std::string("set ") + name + "=" + value);
    // 7 here and 9 in Clear differ from each other and from the -1 expected without a callback, so
    // a swapped or dropped result fails the test.
    return 7;
  }
  static int PINWATCH_CALL Clear(void* cookie, const char* name) {
    Of(cookie).calls.push_back(std::string("clear ") + name);
    return 9;
  }
  // Every callback reaches its object through here, so `cookies` gets one entry for each entry in
  // `calls`. The cast requires that the cookie really is an AnsweringHost.
  static AnsweringHost& Of(void* cookie) {
    auto* self = static_cast<AnsweringHost*>(cookie);
    self->cookies.push_back(cookie);
    return *self;
  }
  std::vector<std::string> calls;
  std::vector<void*> cookies;
};

// The flags choose what is registered; the last three fields say what must follow. `calls` is in
// the order the test makes its calls: log, set, clear.
struct RegistryCase {
  const char* name;
  bool giveCallbacks;  // whether the host called SetCallbacks at all
  bool log;
  bool set;
  bool clear;
  bool thenSwitchOff;  // registered, then each replaced by null
  std::vector<std::string> calls;
  int setResult;
  int clearResult;
};

void PrintTo(const RegistryCase& row, std::ostream* out) { *out << row.name; }

class HostCallbacksRegistryTest : public ::testing::TestWithParam<RegistryCase> {};

// Uses a registry of its own instead of the plugin's, so each row starts with nothing registered
// and leaves nothing behind.
TEST_P(HostCallbacksRegistryTest, WrappersReachExactlyTheRegisteredCallbacks) {
  const RegistryCase& c = GetParam();
  HostCallbacks host;
  AnsweringHost recorder;
  if (c.giveCallbacks) {
    // Skipped altogether when giveCallbacks is false, which leaves the cookie null; a row with the
    // log alone switched off still passes the cookie.
    host.SetCallbacks(&recorder, c.log ? &AnsweringHost::Log : nullptr, nullptr, nullptr);
  }
  host.SetSetVariableCallback(c.set ? &AnsweringHost::Set : nullptr);
  host.SetClearVariableCallback(c.clear ? &AnsweringHost::Clear : nullptr);
  if (c.thenSwitchOff) {
    // Passes the same cookie again, so the cookie check at the end holds for this row too.
    host.SetCallbacks(&recorder, nullptr, nullptr, nullptr);
    host.SetSetVariableCallback(nullptr);
    host.SetClearVariableCallback(nullptr);
  }

  host.LogText("Value: 5\n");
  EXPECT_EQ(host.SetVariable("aState", "5"), c.setResult);
  EXPECT_EQ(host.ClearVariable("aState"), c.clearResult);
  EXPECT_EQ(recorder.calls, c.calls);
  // The parentheses matter: they build one copy of the recorder's address per expected call, where
  // braces would list elements. With no expected calls the vector is empty.
  EXPECT_EQ(recorder.cookies, std::vector<void*>(c.calls.size(), &recorder));
  EXPECT_EQ(host.cookie(), c.giveCallbacks ? &recorder : nullptr);
}

// VariablesWithoutLog and OnlyClear show that a missing callback does not hold up the others.
// AllSwitchedOff expects the same results as NothingRegistered, though its cookie is still set.
INSTANTIATE_TEST_SUITE_P(
    Registrations, HostCallbacksRegistryTest,
    ::testing::Values(
        RegistryCase{"AllRegistered",
                     true,
                     true,
                     true,
                     true,
                     false,
                     {"log Value: 5\n", "set aState=5", "clear aState"},
                     7,
                     9},
        RegistryCase{"NothingRegistered", false, false, false, false, false, {}, -1, -1},
        RegistryCase{"OnlyTheLog", true, true, false, false, false, {"log Value: 5\n"}, -1, -1},
        RegistryCase{"VariablesWithoutLog",
                     true,
                     false,
                     true,
                     true,
                     false,
                     {"set aState=5", "clear aState"},
                     7,
                     9},
        RegistryCase{"OnlyClear", true, false, false, true, false, {"clear aState"}, -1, 9},
        RegistryCase{"AllSwitchedOff", true, true, true, true, true, {}, -1, -1}),
    [](const ::testing::TestParamInfo<RegistryCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch
