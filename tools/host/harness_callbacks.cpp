// HarnessCallbacks: printing and checking the plugin's calls back into the host.
#include "host/harness_callbacks.h"

#include <string>

#include "host/event_lines.h"

namespace pinwatch::host {

namespace {

const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

std::atomic<HarnessCallbacks*> HarnessCallbacks::active_{nullptr};

// The pointer is published in the body, after all members are initialised, so a callback from
// another thread cannot find a half-built instance.
HarnessCallbacks::HarnessCallbacks(HostOutput& output) : output_(output) { active_.store(this); }

// Clears the pointer only if it still names this instance. A local copy is needed because a failed
// exchange overwrites its first argument.
HarnessCallbacks::~HarnessCallbacks() {
  HarnessCallbacks* self = this;
  active_.compare_exchange_strong(self, nullptr);
}

// The cookie is compared and printed but never dereferenced, so any value will do. The two checks
// are independent: one call can raise both counters.
void HarnessCallbacks::Check(const char* callback, void* cookie) {
  if (cookie != this) {
    ++wrongCookies_;
    output_.Note(std::string("warning: ") + callback + " callback got cookie " +
                 FormatAddress(cookie) + " instead of " + FormatAddress(this));
  }
  if (disconnected_.load()) {
    ++callsAfterDisconnect_;
    output_.Note(std::string("warning: ") + callback + " callback after Disconnect returned");
  }
}

// The instance comes from Active(), not from the cookie, so a line with a wrong cookie is still
// printed and tallied.
void PINWATCH_CALL HarnessCallbacks::Log(void* cookie, const char* text) {
  if (HarnessCallbacks* self = Active()) {
    self->Check("log", cookie);
    self->output_.Log(OrNull(text));
    self->polls_.OnLog(OrNull(text));
  }
}

int PINWATCH_CALL HarnessCallbacks::SetVariable(void* cookie, const char* name, const char* value) {
  if (HarnessCallbacks* self = Active()) {
    self->Check("set-variable", cookie);
    self->output_.Set(OrNull(name), OrNull(value));
    self->polls_.OnSet(OrNull(name));
    return 0;
  }
  // No instance is alive to take the value; the plugin sees a result other than the 0 of a handled
  // call.
  return -1;
}

int PINWATCH_CALL HarnessCallbacks::ClearVariable(void* cookie, const char* name) {
  if (HarnessCallbacks* self = Active()) {
    self->Check("clear-variable", cookie);
    self->output_.Clear(OrNull(name));
    return 0;
  }
  return -1;
}

}  // namespace pinwatch::host
