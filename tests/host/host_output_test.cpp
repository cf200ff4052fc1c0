// Tests of HostOutput: the lines, the lamp row below them, and whole lines when
// several threads write.
#include "host/host_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace pinwatch::host {
namespace {

using std::chrono::milliseconds;

// Checks the exact characters that HostOutput writes to a string stream, with and without a lamp
// row. A test sets `now` before a call and expects that time in the line. Without lamps the stream
// holds plain lines; with them, a row without a newline stays below the newest line, is blanked
// before the next one and is closed by Finish. The last test writes from several threads and then
// takes the stream apart.
class HostOutputTest : public ::testing::Test {
 protected:
  HostOutput::Clock clock() {
    // Reads `now` at each call, so a test can move the time after the HostOutput is built; a
    // captured copy would stay at 0.
    return [this] { return now; };
  }
  std::ostringstream out;
  milliseconds now{0};
};

TEST_F(HostOutputTest, PrintsEachEventAsOneTimestampedLine) {
  HostOutput output(out, clock(), std::nullopt);
  output.Note("Connect returned 0");
  now = milliseconds(12345);
  output.Log("<Pinwatch.dll> Value: 165\n\n");
  now = milliseconds(12346);
  output.Set("pinwatchState", "165");
  now = milliseconds(32100);
  output.Clear("pinwatchState");
  output.Finish();
  EXPECT_EQ(out.str(),
            "[    0.000] Connect returned 0\n"
            "[   12.345] log: <Pinwatch.dll> Value: 165\n"
            "[   12.346] set pinwatchState = 165\n"
            "[   32.100] clear pinwatchState\n");
}

TEST_F(HostOutputTest, RedrawsTheLampRowBelowEachLine) {
  HostOutput output(out, clock(), kAsciiLamps);
  const std::string unknown = "inputs 1 2 3 4 5 6 7 8  - - - - - - - -  link unknown";
  const std::string inputsOnly = "inputs 1 2 3 4 5 6 7 8  # . # . . # . #  link unknown";
  const std::string up = "inputs 1 2 3 4 5 6 7 8  # . # . . # . #  link up";
  const auto erase = [](const std::string& row) {
    // Back to the first column, spaces over the whole row, and back again: without the spaces, a
    // line shorter than the row would leave the row's tail on screen.
    return "\r" + std::string(row.size(), ' ') + "\r";
  };
  output.Note("start");
  output.Set("pinwatchState", "165");
  output.Set("pinwatchConn", "1");
  output.Finish();
  EXPECT_EQ(out.str(), "[    0.000] start\n" + unknown +                               //
                           erase(unknown) + "[    0.000] set pinwatchState = 165\n" +  //
                           inputsOnly +                                                //
                           erase(inputsOnly) + "[    0.000] set pinwatchConn = 1\n" +  //
                           up + "\n");
}

TEST_F(HostOutputTest, ErasesAUnicodeRowByItsColumnsNotItsBytes) {
  HostOutput output(out, clock(), kUnicodeLamps);
  output.Note("a");
  // The stream ends with the first lamp row here, so the second note's eraser must start at this
  // offset.
  const std::size_t rowEnd = out.str().size();
  output.Note("b");
  const std::string text = out.str();
  // With nothing set yet the width is 22 for the numbered inputs, 2 spaces, 15 for eight marks and
  // their gaps, 2 spaces and 12 for "link unknown".
  const std::string eraser = "\r" + std::string(53, ' ') + "\r";  // the row is 53 columns wide
  EXPECT_EQ(text.compare(rowEnd, eraser.size(), eraser), 0) << text;
  EXPECT_EQ(text[rowEnd + eraser.size()], '[') << text;
}

TEST_F(HostOutputTest, FinishWithoutLampsAddsNothing) {
  HostOutput output(out, clock(), std::nullopt);
  output.Note("x");
  output.Finish();
  // A second Finish must add nothing either.
  output.Finish();
  EXPECT_EQ(out.str(), "[    0.000] x\n");
}

TEST_F(HostOutputTest, LinesFromSeveralThreadsStayWhole) {
  HostOutput output(out, clock(), kAsciiLamps);
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&output, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        // The names end in "State", so each call also updates the lamp row, and rows and lines
        // compete for the stream.
        output.Set("v" + std::to_string(t) + "State", std::to_string(i % 256));
      }
    });
  }
  for (std::thread& writer : writers) {
    // The stream may be read only after every writer has ended.
    writer.join();
  }
  output.Finish();
  // Each line is a lamp row (or its eraser) followed by one whole "set" line.
  std::istringstream lines(out.str());
  std::string line;
  int setLines = 0;
  while (std::getline(lines, line)) {
    // A redrawn line reads row, '\r', spaces, '\r', event. What follows the last '\r' is the
    // event; the very first line has no '\r' and is taken whole.
    const std::size_t stamp = line.rfind('\r');
    const std::string tail = stamp == std::string::npos ? line : line.substr(stamp + 1);
    if (tail.rfind("inputs ", 0) == 0) {
      continue;  // the final row
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(tail.rfind("[    0.000] set v", 0), 0u) << tail;
    ++setLines;
  }
  EXPECT_EQ(setLines, kThreads * kLinesEach);
}

}  // namespace
}  // namespace pinwatch::host
