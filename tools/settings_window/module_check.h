// ModuleCheck: one poll of the module through the real plugin, as pinwatch-host
// plays the host: the plugin file is copied into a scratch folder beside a settings
// file of the values to check (so the user's file is neither needed nor touched),
// loaded, connected, and disconnected again as soon as the first poll has ended,
// answered or not. What came back is a CheckResult.
//
// Contract: Run blocks for one poll at most (the plugin bounds each step) and is
// meant for a thread of its own; Cancel may be called from any thread and makes Run
// disconnect and return soon. One Run per object.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host/poll_tally.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch::settings_window {

struct CheckRequest {
  std::string pluginPath;  // the plugin file, never loaded itself: a copy is
  std::string address;
  int port = 0;
  int pollPeriodMs = 0;
  bool inputVariables = false;  // the plugin also sets its eight input variables
};

// The settings file the copy of the plugin reads: the request's values in [Device].
std::string CheckSettingsText(const CheckRequest& request);

struct CheckResult {
  enum class Kind {
    kAnswered,   // the module sent its inputs: `state`
    kFailed,     // the first poll brought no state: `failureLine` says why
    kNoPoll,     // no poll ended in time, or the plugin did not start polling
    kNotLoaded,  // the plugin file could not be copied, loaded or lacks exports
    kCancelled,
  } kind = Kind::kNoPoll;
  int state = 0;
  std::string stateVariable;  // the host variable the plugin set, e.g. pinwatchState
  std::string failureLine;    // the plugin's log line that ended the poll
  std::string problem;        // kNotLoaded and kNoPoll: what went wrong
};

class ModuleCheck {
 public:
  // How long Run waits for the first poll to end: far beyond the plugin's own
  // bounds of a poll (connect, name lookup, reply), so only a hang reaches it.
  static constexpr int kPollWaitSeconds = 30;

  ModuleCheck() = default;
  ModuleCheck(const ModuleCheck&) = delete;
  ModuleCheck& operator=(const ModuleCheck&) = delete;

  CheckResult Run(const CheckRequest& request);
  void Cancel();

 private:
  static void PINWATCH_CALL Log(void* cookie, const char* text);
  static int PINWATCH_CALL SetVariable(void* cookie, const char* name, const char* value);
  static int PINWATCH_CALL ClearVariable(void* cookie, const char* name);
  CheckResult Poll(const std::string& pluginCopy);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;     // guarded by mutex_
  std::string lastLine_;       // guarded by mutex_: the latest log line
  std::string endLine_;        // guarded by mutex_: the line that ended the first poll
  std::string stateVariable_;  // guarded by mutex_
  std::string stateValue_;     // guarded by mutex_
  host::PollTally polls_;
};

}  // namespace pinwatch::settings_window
