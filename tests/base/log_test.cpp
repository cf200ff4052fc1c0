// The log channel: line building, the prefix, delivery and the host callback registry.
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_callbacks.h"
#include "base/module_paths.h"

namespace pinwatch {
namespace {

std::size_t BuildLine(char (&line)[kLogLineSize], const std::string& prefix, const char* format,
                      ...) {
  va_list args;
  va_start(args, format);
  const std::size_t length = FormatLogLine(line, prefix, format, args);
  va_end(args);
  return length;
}

TEST(LogLine, PrefixTextAndOneNewline) {
  char line[kLogLineSize];
  BuildLine(line, "<Pinwatch.dll> ", "Setting loaded");
  EXPECT_STREQ(line, "<Pinwatch.dll> Setting loaded\n");
}

TEST(LogLine, FormatsArguments) {
  char line[kLogLineSize];
  BuildLine(line, "<Pinwatch.dll> ", "Device: Connect to %s:%d", "10.0.0.5", 80);
  EXPECT_STREQ(line, "<Pinwatch.dll> Device: Connect to 10.0.0.5:80\n");
}

TEST(LogLine, TextEndingInNewlineGetsASecondOne) {
  char line[kLogLineSize];
  BuildLine(line, "<Pinwatch.dll> ", "Value: %d\n", 165);
  EXPECT_STREQ(line, "<Pinwatch.dll> Value: 165\n\n");
}

TEST(LogLine, UnsignedConversion) {
  char line[kLogLineSize];
  BuildLine(line, "<p> ", "WSA error %u", 11001u);
  EXPECT_STREQ(line, "<p> WSA error 11001\n");
}

TEST(LogLine, LongTextIsCutWithinTheBuffer) {
  struct Guarded {
    char line[kLogLineSize];
    char guard[16];
  } buffer;
  std::memset(&buffer, 'Z', sizeof buffer);
  const std::string text(5000, 'x');
  const std::size_t length = BuildLine(buffer.line, "<Pinwatch.dll> ", "%s", text.c_str());
  EXPECT_LE(length, kLogLineSize - 1);
  EXPECT_EQ(std::strlen(buffer.line), length);
  EXPECT_EQ(std::string(buffer.line, 15), "<Pinwatch.dll> ");
  EXPECT_EQ(std::string(buffer.line + 15, length - 15).find_first_not_of("x\n"), std::string::npos);
  EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(16, 'Z'))
      << "written past the line buffer";
}

// Records what reaches the host's log callback.
struct LogRecorder {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    auto* self = static_cast<LogRecorder*>(cookie);
    self->lines.emplace_back(text);
  }
  std::vector<std::string> lines;
};

class LogChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  LogRecorder recorder;
};

TEST_F(LogChannelTest, DeliversPrefixedLineWithCookie) {
  PluginHostCallbacks().SetCallbacks(&recorder, &LogRecorder::Log, nullptr, nullptr);
  PINWATCH_LOG("Device: Connect to %s:%d", "127.0.0.1", 8080);
  ASSERT_EQ(recorder.lines.size(), 1u);
  const std::string expectedPrefix = "<" + ExtractFileName(modulePath()) + "> ";
  EXPECT_EQ(LogPrefix(), expectedPrefix);
  EXPECT_EQ(recorder.lines[0], expectedPrefix + "Device: Connect to 127.0.0.1:8080\n");
}

TEST_F(LogChannelTest, NoCallbackNoEffect) {
  PluginHostCallbacks().SetCallbacks(&recorder, nullptr, nullptr, nullptr);
  PINWATCH_LOG("dropped");
  EXPECT_TRUE(recorder.lines.empty());
}

TEST(CLogInstance, SameInstanceEveryTime) { EXPECT_EQ(CLog::Instance(), CLog::Instance()); }

// Variable callbacks of the registry.
struct VariableRecorder {
  static int PINWATCH_CALL Set(void* cookie, const char* name, const char* value) {
    static_cast<VariableRecorder*>(cookie)->calls.push_back(std::string("set ") + name + "=" +
                                                            value);
    return 7;
  }
  static int PINWATCH_CALL Clear(void* cookie, const char* name) {
    static_cast<VariableRecorder*>(cookie)->calls.push_back(std::string("clear ") + name);
    return 9;
  }
  std::vector<std::string> calls;
};

TEST(HostCallbacksRegistry, WrappersPassCookieAndResult) {
  HostCallbacks host;
  VariableRecorder recorder;
  host.SetCallbacks(&recorder, nullptr, nullptr, nullptr);
  host.SetSetVariableCallback(&VariableRecorder::Set);
  host.SetClearVariableCallback(&VariableRecorder::Clear);
  EXPECT_EQ(host.SetVariable("aState", "5"), 7);
  EXPECT_EQ(host.ClearVariable("aState"), 9);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"set aState=5", "clear aState"}));
}

TEST(HostCallbacksRegistry, MissingCallbacksReturnMinusOne) {
  HostCallbacks host;
  EXPECT_EQ(host.cookie(), nullptr);
  EXPECT_EQ(host.SetVariable("x", "1"), -1);
  EXPECT_EQ(host.ClearVariable("x"), -1);
  host.LogText("dropped without a callback");
}

TEST(HostCallbacksRegistry, NullCallbackSwitchesCallOff) {
  HostCallbacks host;
  VariableRecorder recorder;
  host.SetCallbacks(&recorder, nullptr, nullptr, nullptr);
  host.SetSetVariableCallback(&VariableRecorder::Set);
  host.SetSetVariableCallback(nullptr);
  EXPECT_EQ(host.SetVariable("x", "1"), -1);
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace pinwatch
