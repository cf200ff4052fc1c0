// StatePublisher: host variable updates from input bytes and ticks.
#include "publisher/state_publisher.h"

#include <limits>

#include "base/format.h"
#include "base/log.h"
#include "base/module_paths.h"

namespace pinwatch {
namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

StatePublisher::StatePublisher(const HostCallbacks& host, const std::string& modulePath,
                               char separator)
    : host_(host) {
  const std::string base = LowerAscii(ExtractBaseName(modulePath, separator));
  stateVariableName_ = base + "State";
  connVariableName_ = base + "Conn";
}

void StatePublisher::OnInputState(std::uint8_t state) {
  char decimal[4];
  FormatText(decimal, sizeof decimal, "%u", static_cast<unsigned>(state));
  ticksSinceState_ = 0;
  // Each host call may be the one in which the host lets go.
  if (MayCallHost()) {
    host_.SetVariable(stateVariableName_.c_str(), decimal);
  }
  if (MayCallHost()) {
    PINWATCH_LOG("Value: %d\n", static_cast<int>(state));
  }
  if (MayCallHost()) {
    host_.SetVariable(connVariableName_.c_str(), "1");
  }
}

void StatePublisher::OnTick() {
  if (ticksSinceState_ == std::numeric_limits<std::int32_t>::max()) {
    return;
  }
  ++ticksSinceState_;
  if (ticksSinceState_ == kTicksUntilLinkDown) {
    if (MayCallHost()) {
      host_.SetVariable(connVariableName_.c_str(), "0");
    }
    if (MayCallHost()) {
      host_.ClearVariable(stateVariableName_.c_str());
    }
  }
}

void StatePublisher::StateAdapter(std::uint8_t state, void* opaque) {
  static_cast<StatePublisher*>(opaque)->OnInputState(state);
}

void StatePublisher::TickAdapter(void* opaque) { static_cast<StatePublisher*>(opaque)->OnTick(); }

}  // namespace pinwatch
