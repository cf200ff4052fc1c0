// StatePublisher: turns input bytes and the passage of time into host variable
// updates. "<base>State" carries the last input byte in decimal, "<base>Conn" says
// whether the module answers ("1") or has been silent for 1000 ticks ("0", with the
// state variable cleared), where base is the module's lower-cased base name. The
// link going down and the first answer after that are logged, with how long the
// module had been silent. On request each input also gets a variable of its own,
// "<base>In1" to "<base>In8" ("0" or "1"; input 1 is bit 7), set after the two with
// every byte and cleared after them when the link goes down.
//
// Ticks count the polling thread's passes, and a pass that polls may take seconds
// (a connect or a reply sits out its bound). At the 10 s poll period such passes are
// rare and 1000 ticks are about 20 s; with a shorter period they may be most of the
// time, so there the link also goes down once 20 s have passed without a byte.
//
// Thread use: OnInputState and OnTick run on the polling thread only (OnInputState
// with the device's lock held), so the tick count needs no lock of its own. Every
// variable and line goes through the host gate of HostCallbacks: once a host callback
// has made the host let go, the rest of an update under way reaches it no more.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/host_callbacks.h"

namespace pinwatch {

class StatePublisher {
 public:
  using Clock = std::chrono::steady_clock;

  // Ticks without an input byte after which the link is reported down.
  static constexpr std::int32_t kTicksUntilLinkDown = 1000;
  // Silence after which the link is reported down at poll periods shorter than
  // kTimedFromPeriodMs.
  static constexpr int kSilenceUntilLinkDownMs = 20000;
  static constexpr int kTimedFromPeriodMs = 10000;

  // `host` must outlive the publisher. The variable names derive from the file name
  // in `modulePath`. The silence is timed by ActivePublisherCalls().now.
  StatePublisher(const HostCallbacks& host, const std::string& modulePath);

  // The device's poll period, set while no polling thread runs. Below 10000 ms the
  // link also goes down after 20 s without a byte, whatever the ticks.
  void SetPollPeriod(int pollPeriodMs);

  // Whether each input gets a variable of its own, set while no polling thread runs.
  // Off at construction.
  void SetInputVariables(bool on) { inputVariables_ = on; }

  // Publishes one input byte: state variable, log line, link variable "1", the
  // eight input variables when they are on; then, when the link was down, the line
  // that it is up again.
  void OnInputState(std::uint8_t state);
  // Counts one pass; on the 1000th without a byte reports the link down, once:
  // link variable "0", state variable cleared, the input variables cleared when they
  // are on, then the line that says so.
  void OnTick();

  // Adapters with the device's callback signatures; `opaque` is the publisher.
  static void StateAdapter(std::uint8_t state, void* opaque);
  static void TickAdapter(void* opaque);

  const std::string& stateVariableName() const { return stateVariableName_; }
  const std::string& connVariableName() const { return connVariableName_; }
  // "<base>In1" to "<base>In8", input 1 first.
  const std::array<std::string, 8>& inputVariableNames() const { return inputVariableNames_; }
  std::int32_t ticksSinceState() const { return ticksSinceState_; }
  // Puts the count where months of silence would leave it, for tests.
  void SetTicksSinceState(std::int32_t ticks) { ticksSinceState_ = ticks; }

 private:
  const HostCallbacks& host_;
  std::string stateVariableName_;
  std::string connVariableName_;
  std::array<std::string, 8> inputVariableNames_;
  // Milliseconds since the silence began (the last byte, or the first tick when
  // there was none yet).
  long long SilentMs();

  // Set while stopped, read by the polling thread; the thread's start orders them.
  bool timedLinkDown_ = false;
  bool inputVariables_ = false;
  // Polling thread only. Saturates instead of overflowing after months of silence.
  std::int32_t ticksSinceState_ = 0;
  bool linkDown_ = false;
  bool silenceStarted_ = false;
  Clock::time_point silentSince_{};
};

}  // namespace pinwatch
