// RunHost: the host's call sequence against a loaded plugin, with a report of
// every step and of what the plugin returns.
#include "host/host_session.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "host/console.h"
#include "host/event_lines.h"
#include "host/harness_callbacks.h"
#include "host/host_output.h"
#include "host/load_error.h"
#include "loader/library_loader.h"
#include "loader/plugin_exports.h"

namespace pinwatch::host {

using loader::LoadedLibrary;
using loader::PluginExports;
using loader::ResolvePluginExports;

namespace {

// The remainder is padded to three digits: 1050 ms reads "1.050 s", not "1.50 s".
std::string RunTimeText(const std::optional<std::chrono::milliseconds>& runFor) {
  if (!runFor) {
    return "connected; Ctrl-C disconnects";
  }
  char text[80];
  std::snprintf(text, sizeof text, "connected for %lld.%03lld s; Ctrl-C disconnects earlier",
                static_cast<long long>(runFor->count() / 1000),
                static_cast<long long>(runFor->count() % 1000));
  return text;
}

// The calls between loading and unloading.
void PlayHost(const PluginExports& plugin, const HostOptions& options, HostOutput& output,
              HarnessCallbacks& callbacks) {
  // Preset to -1 so that fields the plugin leaves alone show up as such in the note.
  PhoneInterfaceDescription description = {-1, -1};
  plugin.GetPhoneInterfaceDescription(&description);
  output.Note("GetPhoneInterfaceDescription: " + std::to_string(description.first) + " " +
              std::to_string(description.second));

  output.Note("SetCallbacks with cookie " + FormatAddress(callbacks.cookie()));
  // All three callbacks are registered before Connect, so what the plugin reports from its first
  // poll on is caught. Only this call passes the cookie, yet Check expects it in the variable
  // callbacks too.
  plugin.SetCallbacks(callbacks.cookie(), &HarnessCallbacks::Log, nullptr, nullptr);
  plugin.SetSetVariableCallback(&HarnessCallbacks::SetVariable);
  plugin.SetClearVariableCallback(&HarnessCallbacks::ClearVariable);

  // Starts as null so that a plugin that sets no record is noticed below instead of being read
  // through a stray pointer.
  PhoneCapabilities* capabilities = nullptr;
  plugin.GetPhoneCapabilities(&capabilities);
  if (capabilities == nullptr) {
    output.Note("warning: GetPhoneCapabilities gave no record");
  } else {
    output.Note("GetPhoneCapabilities: record at " + FormatAddress(capabilities) +
                ", settings flag " + std::to_string(capabilities->settingsRead));
  }

  PhoneSettings settings = {0};
  const int settingsResult = plugin.GetPhoneSettings(&settings);
  std::string settingsNote = "GetPhoneSettings returned " + std::to_string(settingsResult) +
                             ", first field " + std::to_string(settings.first);
  // Reads the flag again through the pointer obtained earlier, so the two notes show its value
  // before and after GetPhoneSettings.
  if (capabilities != nullptr) {
    settingsNote += ", settings flag " + std::to_string(capabilities->settingsRead);
  }
  output.Note(settingsNote);

  // The result is only reported; the wait and Disconnect follow whatever Connect returned.
  output.Note("Connect returned " + std::to_string(plugin.Connect()));
  output.Note(RunTimeText(options.runFor));
  // Blocks this thread for the length of the run, while the plugin's callbacks print from its own
  // thread. An empty runFor waits for a stop request alone.
  const bool interrupted = WaitForStopRequest(options.runFor);
  output.Note(interrupted ? "stop requested: disconnecting" : "time is up: disconnecting");
  // Must precede Disconnect, so that polls it cuts short do not count against the run.
  // MarkDisconnected waits until Disconnect is back, since callbacks during that call are still
  // allowed.
  callbacks.MarkDisconnecting();
  output.Note("Disconnect returned " + std::to_string(plugin.Disconnect()));
  callbacks.MarkDisconnected();
}

void ReportFaults(const HarnessCallbacks& callbacks, HostOutput& output) {
  if (callbacks.wrongCookies() > 0) {
    output.Note("warning: " + std::to_string(callbacks.wrongCookies()) +
                " callbacks came with a wrong cookie");
  }
  if (callbacks.callsAfterDisconnect() > 0) {
    output.Note("warning: " + std::to_string(callbacks.callsAfterDisconnect()) +
                " callbacks came after Disconnect returned");
  }
}

}  // namespace

// Returns kLoadFailed if the handler, the library or an export is not to be had, otherwise the
// status from the poll tally. Broken callback rules are printed as warnings but do not change the
// status.
int RunHost(const HostOptions& options, std::optional<LampGlyphs> lamps, std::ostream& out,
            std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  // The clock copies `start`, so each time stamp counts from the entry into RunHost, loading
  // included.
  HostOutput output(
      out,
      [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      },
      lamps);

  std::string error;
  // Installed before loading, so a Ctrl-C during the steps up to the wait is remembered and ends
  // that wait at once.
  if (!InstallStopHandler(error)) {
    err << "pinwatch-host: cannot catch Ctrl-C: " << error << std::endl;
    return kLoadFailed;
  }

  output.Note("loading " + options.pluginPath);
  std::unique_ptr<LoadedLibrary> library = LoadedLibrary::Open(options.pluginPath, error);
  if (!library) {
    // Finish comes before the message on err, so that the message does not land in a lamp row on
    // the same terminal.
    output.Finish();
    err << "pinwatch-host: cannot load " << options.pluginPath << ": " << PlainLoadError(error)
        << std::endl;
    return kLoadFailed;
  }

  PluginExports plugin;
  // Collects every missing name, so one run lists them all. PlayHost calls the exports without
  // checking them, so it must not be reached when one is absent.
  const std::vector<std::string> missing = ResolvePluginExports(*library, plugin);
  if (!missing.empty()) {
    output.Finish();
    for (const std::string& name : missing) {
      err << "pinwatch-host: " << options.pluginPath << " lacks the export " << name << std::endl;
    }
    err << "pinwatch-host: " << missing.size() << " of 16 exports missing; the plugin is not called"
        << std::endl;
    return kLoadFailed;
  }

  // Declared outside the block because the tally it is read from ends with `callbacks`.
  int status = 0;
  {
    // Alive until the library is gone: a callback late enough to miss Disconnect
    // is still caught.
    HarnessCallbacks callbacks(output);
    PlayHost(plugin, options, output, callbacks);
    // Unloads the plugin, so nothing in `plugin` may be called from here on. The fault report
    // follows it in order to include callbacks made during unloading.
    library.reset();
    output.Note("unloaded");
    ReportFaults(callbacks, output);
    output.Note(callbacks.polls().Verdict());
    const std::string reasons = callbacks.polls().Reasons();
    if (!reasons.empty()) {
      output.Note(reasons);
    }
    status = callbacks.polls().ExitStatus();
  }
  // Comes after the last note, since each note redraws the lamp row beneath it.
  output.Finish();
  return status;
}

}  // namespace pinwatch::host
