// HarnessCallbacks: the host callbacks that the harness hands to the plugin. They
// print what arrives through HostOutput and check the plugin's side of the deal:
// every call brings back the cookie given to SetCallbacks, and none comes after
// Disconnect has returned. A broken rule is printed as a warning and counted. The
// polls of the run and their answers are tallied for the verdict.
//
// Contract: one instance at a time (the callbacks find it through a process-wide
// pointer, since a wrong cookie cannot lead to it). The callbacks may be called
// from any thread while the instance lives; calls with no instance are dropped.
#pragma once

#include <atomic>
#include <type_traits>

#include "host/host_output.h"
#include "host/poll_tally.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch::host {

class HarnessCallbacks {
 public:
  explicit HarnessCallbacks(HostOutput& output);
  ~HarnessCallbacks();
  HarnessCallbacks(const HarnessCallbacks&) = delete;
  HarnessCallbacks& operator=(const HarnessCallbacks&) = delete;

  // The value given to SetCallbacks and expected back in every call.
  void* cookie() { return this; }

  static void PINWATCH_CALL Log(void* cookie, const char* text);
  static int PINWATCH_CALL SetVariable(void* cookie, const char* name, const char* value);
  static int PINWATCH_CALL ClearVariable(void* cookie, const char* name);

  // The host calls Disconnect now: the polls still running are not counted.
  void MarkDisconnecting() { polls_.OnDisconnecting(); }
  // From now on every callback is a fault: Disconnect has returned.
  void MarkDisconnected() { disconnected_.store(true); }

  const PollTally& polls() const { return polls_; }

  int wrongCookies() const { return wrongCookies_.load(); }
  int callsAfterDisconnect() const { return callsAfterDisconnect_.load(); }

 private:
  static HarnessCallbacks* Active() { return active_.load(); }
  // Warns about a broken rule of the call `callback` made with `cookie`.
  void Check(const char* callback, void* cookie);

  static std::atomic<HarnessCallbacks*> active_;
  HostOutput& output_;
  PollTally polls_;
  std::atomic<bool> disconnected_{false};
  std::atomic<int> wrongCookies_{0};
  std::atomic<int> callsAfterDisconnect_{0};
};

// Static checks that the callbacks have the types the plugin calls.
static_assert(std::is_same_v<decltype(&HarnessCallbacks::Log), LogCallback>);
static_assert(std::is_same_v<decltype(&HarnessCallbacks::SetVariable), SetVariableCallback>);
static_assert(std::is_same_v<decltype(&HarnessCallbacks::ClearVariable), ClearVariableCallback>);

}  // namespace pinwatch::host
