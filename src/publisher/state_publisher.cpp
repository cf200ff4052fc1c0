// StatePublisher: host variable updates from input bytes and ticks.
#include "publisher/state_publisher.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "base/format.h"
#include "base/log.h"
#include "base/module_paths.h"
#include "base/system.h"
#include "publisher/publisher_calls.h"

namespace pinwatch {
namespace {

// Changes only the letters A to Z, whatever the locale; other bytes, such as those of a UTF-8
// name, pass through unchanged.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Tenths of a second are enough to tell a lost poll from two.
void LogSilence(const char* format, long long silentMs) {
  // The format takes int values, so the seconds are capped at the largest int before the cast. The
  // tenths are cut, not rounded: 20380 ms gives 20 and 3.
  const long long seconds = std::min<long long>(silentMs / 1000, std::numeric_limits<int>::max());
  PINWATCH_LOG(format, static_cast<int>(seconds), static_cast<int>(silentMs % 1000 / 100));
}

}  // namespace

StatePublisher::StatePublisher(const HostCallbacks& host, const std::string& modulePath)
    : host_(host) {
  const std::string base = LowerAscii(ExtractBaseName(modulePath, kPathSeparator));
  stateVariableName_ = base + "State";
  connVariableName_ = base + "Conn";
  for (std::size_t i = 0; i < inputVariableNames_.size(); ++i) {
    inputVariableNames_[i] = base + "In" + std::to_string(i + 1);
  }
}

void StatePublisher::OnInputState(std::uint8_t state) {
  // Room for the longest value, "255", and its terminator.
  char decimal[4];
  FormatText(decimal, sizeof decimal, "%u", static_cast<unsigned>(state));
  ticksSinceState_ = 0;
  host_.SetVariable(stateVariableName_.c_str(), decimal);
  PINWATCH_LOG("Value: %d\n", static_cast<int>(state));
  host_.SetVariable(connVariableName_.c_str(), "1");
  if (inputVariables_) {
    // Input 1 is the byte's bit 7, as on the module's page.
    for (std::size_t i = 0; i < inputVariableNames_.size(); ++i) {
      // The first name takes the highest bit: for state 0x81, i = 0 shifts by 7 and i = 7 by 0, so
      // In1 and In8 are "1" and the rest "0".
      const bool on = (state >> (inputVariableNames_.size() - 1 - i) & 1u) != 0;
      host_.SetVariable(inputVariableNames_[i].c_str(), on ? "1" : "0");
    }
  }
  if (linkDown_) {
    linkDown_ = false;
    // Measured before silentSince_ moves to now below; the other way round the line would report
    // about 0 s.
    const long long silentMs = SilentMs();
    LogSilence("Link up: the module answers again after %d.%d s of silence", silentMs);
  }
  silenceStarted_ = true;
  silentSince_ = ActivePublisherCalls().now();
}

void StatePublisher::SetPollPeriod(int pollPeriodMs) {
  // Exactly 10000 ms still counts ticks alone; 9999 ms is timed as well.
  timedLinkDown_ = pollPeriodMs < kTimedFromPeriodMs;
}

long long StatePublisher::SilentMs() {
  const Clock::time_point now = ActivePublisherCalls().now();
  // With no byte yet, the first call starts the silence and returns 0.
  if (!silenceStarted_) {
    silenceStarted_ = true;
    silentSince_ = now;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - silentSince_).count();
}

void StatePublisher::OnTick() {
  if (ticksSinceState_ != std::numeric_limits<std::int32_t>::max()) {
    ++ticksSinceState_;
  }
  // The count above goes on, but the link is reported down once; only OnInputState clears the
  // flag.
  if (linkDown_) {
    return;
  }
  // The clock is read at every tick only where time decides; otherwise once, when
  // the silence begins.
  const bool down = ticksSinceState_ == kTicksUntilLinkDown ||
                    ((timedLinkDown_ || !silenceStarted_) && SilentMs() >= kSilenceUntilLinkDownMs);
  if (down) {
    host_.SetVariable(connVariableName_.c_str(), "0");
    host_.ClearVariable(stateVariableName_.c_str());
    if (inputVariables_) {
      for (const std::string& name : inputVariableNames_) {
        host_.ClearVariable(name.c_str());
      }
    }
    linkDown_ = true;
    // silentSince_ stays as it is, so the later "Link up" line covers the whole silence, including
    // the part before this report.
    const long long silentMs = SilentMs();
    LogSilence("Link down: no answer from the module for %d.%d s", silentMs);
  }
}

// The cast is unchecked: opaque must be the StatePublisher pointer itself, still alive at the
// call.
void StatePublisher::StateAdapter(std::uint8_t state, void* opaque) {
  static_cast<StatePublisher*>(opaque)->OnInputState(state);
}

void StatePublisher::TickAdapter(void* opaque) { static_cast<StatePublisher*>(opaque)->OnTick(); }

}  // namespace pinwatch
