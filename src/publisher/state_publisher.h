// StatePublisher: turns input bytes and the passage of time into host variable
// updates. "<base>State" carries the last input byte in decimal, "<base>Conn" says
// whether the module answers ("1") or has been silent for 1000 ticks ("0", with the
// state variable cleared), where base is the module's lower-cased base name.
//
// Thread use: OnInputState and OnTick run on the polling thread only (OnInputState
// with the device's lock held), so the tick count needs no lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/host_callbacks.h"
#include "base/system.h"

namespace pinwatch {

class StatePublisher {
 public:
  // Ticks without an input byte after which the link is reported down.
  static constexpr std::int32_t kTicksUntilLinkDown = 1000;

  // `host` must outlive the publisher. The variable names derive from the file name
  // in `modulePath`, split at `separator`.
  StatePublisher(const HostCallbacks& host, const std::string& modulePath,
                 char separator = kPathSeparator);

  // Once `*released` is set, the publisher calls the host no more, not even for the
  // rest of an update under way (a host callback may have made the host let go).
  // Null, as at construction: always calls. The flag must outlive the publisher.
  void SetHostGate(const std::atomic<bool>* released) { hostReleased_ = released; }

  // Publishes one input byte: state variable, log line, link variable "1".
  void OnInputState(std::uint8_t state);
  // Counts one pass; on the 1000th without a byte reports the link down, once.
  void OnTick();

  // Adapters with the device's callback signatures; `opaque` is the publisher.
  static void StateAdapter(std::uint8_t state, void* opaque);
  static void TickAdapter(void* opaque);

  const std::string& stateVariableName() const { return stateVariableName_; }
  const std::string& connVariableName() const { return connVariableName_; }
  std::int32_t ticksSinceState() const { return ticksSinceState_; }
  // Puts the count where months of silence would leave it, for tests.
  void SetTicksSinceState(std::int32_t ticks) { ticksSinceState_ = ticks; }

 private:
  // The host may still be called.
  bool MayCallHost() const { return hostReleased_ == nullptr || !hostReleased_->load(); }

  const HostCallbacks& host_;
  const std::atomic<bool>* hostReleased_ = nullptr;  // set before polling starts
  std::string stateVariableName_;
  std::string connVariableName_;
  // Polling thread only. Saturates instead of overflowing after months of silence.
  std::int32_t ticksSinceState_ = 0;
};

}  // namespace pinwatch
