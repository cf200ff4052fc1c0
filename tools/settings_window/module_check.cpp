// ModuleCheck: the host's calls around one poll, and what the plugin said.
#include "settings_window/module_check.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/module_paths.h"
#include "host/load_error.h"
#include "loader/library_loader.h"
#include "loader/plugin_exports.h"
#include "settings/text_file.h"
#include "settings_window/log_capture.h"
#include "settings_window/scratch_folder.h"

namespace pinwatch::settings_window {

using loader::LoadedLibrary;
using loader::PluginExports;

// Polls the module once through a private copy of the plugin and sorts the outcome into a
// CheckResult. Run fills a scratch folder with the copy and the text built here, then Poll drives
// the copy's exports and sleeps on changed_. Meanwhile the static callbacks, handed the object as
// their cookie, record log lines and variables under mutex_ and wake the sleeper. Cancel uses the
// same mutex and condition, so a stop and a finished poll end the wait in the same way.
std::string CheckSettingsText(const CheckRequest& request) {
  return "[Device]\r\nAddress=" + request.address + "\r\nPort=" + std::to_string(request.port) +
         "\r\nPollPeriodMs=" + std::to_string(request.pollPeriodMs) +
         "\r\nInputVariables=" + (request.inputVariables ? "1" : "0") + "\r\n";
}

CheckResult ModuleCheck::Run(const CheckRequest& request) {
  CheckResult result;
  result.kind = CheckResult::Kind::kNotLoaded;
  std::string error;
  const std::unique_ptr<ScratchFolder> scratch = ScratchFolder::Create(error);
  if (!scratch) {
    result.problem = "No temporary folder for the check: " + error;
    return result;
  }
  // The copy keeps the plugin's name, from which its settings file, log prefix and
  // variable names derive.
  std::string name = ExtractFileName(request.pluginPath, kPathSeparator);
  // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path serves
  // as the name.
  if (name.empty()) {
    name = request.pluginPath.substr(request.pluginPath.find_last_of("\\/") + 1);
  }
  if (!scratch->CopyIn(request.pluginPath, name, error)) {
    result.problem = "Cannot copy " + request.pluginPath + " for the check: " + error;
    return result;
  }
  const std::string copy = scratch->FilePath(name);
  const std::string settings = ReplaceExtension(copy, ".cfg", kPathSeparator);
  if (settings.empty() || !WriteTextFileAtomically(settings, CheckSettingsText(request))) {
    result.problem = "Cannot write the settings file of the check in " + scratch->path();
    return result;
  }
  // scratch outlives this call, and Poll unloads the library before it returns; Windows would
  // refuse to delete a DLL that is still loaded.
  return Poll(copy);
}

CheckResult ModuleCheck::Poll(const std::string& pluginCopy) {
  CheckResult result;
  std::string error;
  std::unique_ptr<LoadedLibrary> library = LoadedLibrary::Open(pluginCopy, error);
  if (!library) {
    result.kind = CheckResult::Kind::kNotLoaded;
    result.problem = "The plugin cannot be loaded: " + host::PlainLoadError(error);
    return result;
  }
  PluginExports plugin;
  const std::vector<std::string> missing = loader::ResolvePluginExports(*library, plugin);
  if (!missing.empty()) {
    result.kind = CheckResult::Kind::kNotLoaded;
    result.problem =
        "The file is not a plugin for the softphone host: " + std::to_string(missing.size()) +
        " of 16 exports are missing (" + missing.front() + " first).";
    return result;
  }

  // The host's order, as pinwatch-host plays it.
  PhoneInterfaceDescription description = {-1, -1};
  plugin.GetPhoneInterfaceDescription(&description);
  // The callbacks go in before Connect, so that nothing the plugin logs or sets while connecting
  // is lost.
  plugin.SetCallbacks(this, &ModuleCheck::Log, nullptr, nullptr);
  plugin.SetSetVariableCallback(&ModuleCheck::SetVariable);
  plugin.SetClearVariableCallback(&ModuleCheck::ClearVariable);
  PhoneCapabilities* capabilities = nullptr;
  plugin.GetPhoneCapabilities(&capabilities);
  PhoneSettings phoneSettings = {0};
  plugin.GetPhoneSettings(&phoneSettings);

  const int connected = plugin.Connect();
  {
    // The lock is taken after Connect and released before Disconnect, because the callbacks lock
    // mutex_ too: a plugin that logs inside either call would otherwise block for good.
    std::unique_lock<std::mutex> lock(mutex_);
    if (connected == 0) {
      // The predicate is tested before the first sleep, so a poll that ended, or a Cancel that
      // came, during Connect is not missed.
      changed_.wait_for(lock, std::chrono::seconds(kPollWaitSeconds),
                        [this] { return cancelled_ || polls_.polls() > 0; });
    }
  }
  polls_.OnDisconnecting();
  plugin.Disconnect();
  library.reset();

  std::lock_guard<std::mutex> lock(mutex_);
  // The order decides: an answer or a failed poll is reported even when Cancel came as well, and
  // kCancelled is left for a stop before any poll was counted.
  if (polls_.answered() > 0) {
    result.kind = CheckResult::Kind::kAnswered;
    // atoi yields 0 for an empty or non-numeric value.
    result.state = std::atoi(stateValue_.c_str());
    result.stateVariable = stateVariable_;
  } else if (polls_.polls() > 0) {
    result.kind = CheckResult::Kind::kFailed;
    result.failureLine = endLine_;
  } else if (cancelled_) {
    result.kind = CheckResult::Kind::kCancelled;
  } else {
    result.kind = CheckResult::Kind::kNoPoll;
    result.failureLine = lastLine_;
    result.problem = connected != 0
                         ? "The plugin did not start polling (Connect returned " +
                               std::to_string(connected) + ")."
                         : "No poll ended within " + std::to_string(kPollWaitSeconds) + " s.";
  }
  return result;
}

void ModuleCheck::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void PINWATCH_CALL ModuleCheck::Log(void* cookie, const char* text) {
  auto* check = static_cast<ModuleCheck*>(cookie);
  const std::string line = LogMessageOf(text);
  std::lock_guard<std::mutex> lock(check->mutex_);
  const int before = check->polls_.polls();
  check->polls_.OnLog(line);
  // Only the line that takes the count from 0 upwards is kept, so later lines cannot replace the
  // reason the first poll ended.
  if (before == 0 && check->polls_.polls() > 0 && check->endLine_.empty()) {
    check->endLine_ = line;
  }
  if (!line.empty()) {
    check->lastLine_ = line;
  }
  check->changed_.notify_all();
}

int PINWATCH_CALL ModuleCheck::SetVariable(void* cookie, const char* name, const char* value) {
  auto* check = static_cast<ModuleCheck*>(cookie);
  std::lock_guard<std::mutex> lock(check->mutex_);
  const std::string variable = name == nullptr ? "" : name;
  // The name must be longer than the suffix: pinwatchState has 13 characters, so the 5 from index
  // 8 are compared, while a bare State is passed over. The test precedes OnSet, so values stop
  // being taken once an answer has been counted.
  if (check->polls_.answered() == 0 && variable.size() > 5 &&
      variable.compare(variable.size() - 5, 5, "State") == 0) {
    check->stateVariable_ = variable;
    check->stateValue_ = value == nullptr ? "" : value;
  }
  check->polls_.OnSet(variable);
  check->changed_.notify_all();
  return 0;
}

int PINWATCH_CALL ModuleCheck::ClearVariable(void* /*cookie*/, const char* /*name*/) { return 0; }

}  // namespace pinwatch::settings_window
