// The log lines of pe08-sim.
#include "sim/sim_log.h"

#include <cstdio>
#include <ctime>

#include "sim/input_pattern.h"

namespace pinwatch::sim {
namespace {

// Writes each entry to stderr with a single fprintf, led by a stamp that is taken from the wall
// clock at the moment of writing.
std::string LogTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // strftime returns the length without the NUL, so the milliseconds overwrite the terminator;
  // 7999999 ns are cut, not rounded, to ".007".
  std::snprintf(text + length, sizeof text - length, ".%03ld", now.tv_nsec / 1000000L);
  return text;
}

}  // namespace

void LogRequest(const std::string& peer, const std::string& requestLine,
                const std::string& outcome) {
  std::fprintf(stderr, "%s %s \"%s\" %s\n", LogTime().c_str(), peer.c_str(), requestLine.c_str(),
               outcome.c_str());
}

void LogInputsSet(std::uint8_t inputs) {
  std::fprintf(stderr, "%s inputs set to %s\n", LogTime().c_str(),
               FormatInputDigits(inputs).c_str());
}

}  // namespace pinwatch::sim
