// SettingsForm: reading, checking and saving the window's values through Settings.
#include "settings_window/settings_form.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/module_paths.h"
#include "settings/text_file.h"
#include "settings_window/log_capture.h"
#include "settings_window/scratch_folder.h"
#include "settings_window/virtual_store.h"

namespace pinwatch::settings_window {
namespace {

// Lets the plugin's own Settings code judge and store what the window holds. Load fills settings_
// and explains the file's condition in loadNote_; Check passes typed values through a scratch file
// and turns the logged complaints into field problems; Save runs Check first, writes, then reads
// the file back to see whether the values arrived. The complaints are recognised by their wording,
// beginning with this prefix, so these texts must stay in step with what Settings logs. Log
// captures must not overlap, which is why several sit in blocks of their own.
constexpr char kSettingsLine[] = "Settings: ";

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::string();
  }
  // Two blanks, "a b" and a tab give first 2 and last 4, so 4 + 1 - 2 = 3 characters are kept;
  // blanks inside stay.
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// What the address field must not hold although the plugin would take it: the
// plugin reads everything after "Address=" as the address, so a blank, a quote or
// a note after it becomes part of a name no server knows.
std::string AddressProblem(const std::string& address) {
  if (address.empty()) {
    return "Type the module's address, such as 192.168.1.50.";
  }
  for (const char c : address) {
    // A colon is not in the list, so an address with a port behind it is refused as well.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) {
      return "Only the address: a dotted address such as 192.168.1.50 or a host name, "
             "without blanks, quotes or a note (the plugin would take them as part of it).";
    }
  }
  return std::string();
}

// "Port \"0\" is not between 1 and 65534, using 80" as said beside the field:
// "\"0\" is not between 1 and 65534: the plugin would use 80".
std::string ProblemOf(const std::string& message, const std::string& key) {
  // The message must start with the key and a blank, as LineAbout ensures: for Port, 4 + 1 = 5
  // characters go.
  std::string text = message.substr(key.size() + 1);
  // Searched from the end, because the quoted value could itself contain these words; the phrase
  // is 8 characters long, hence the 8 below.
  const std::size_t using_ = text.rfind(", using ");
  if (using_ != std::string::npos) {
    text = text.substr(0, using_) + ": the plugin would use " + text.substr(using_ + 8);
  }
  return text;
}

// The plugin's own line about the entry `key`, among `lines`; empty when none.
std::string LineAbout(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines) {
    // The blank after the key keeps a longer key with the same beginning from matching.
    if (StartsWith(line, kSettingsLine + key + " ")) {
      return line.substr(sizeof kSettingsLine - 1);
    }
  }
  return std::string();
}

// Port and period go in exactly as typed, unparsed, so that Settings meets the same text it would
// find in a real file.
std::string DeviceFileText(const std::string& address, const FormValues& typed) {
  return "[Device]\r\nAddress=" + address + "\r\nPort=" + typed.port +
         "\r\nPollPeriodMs=" + typed.pollPeriodMs +
         "\r\nInputVariables=" + (typed.inputVariables ? "1" : "0") + "\r\n";
}

}  // namespace

std::string SettingsPathOf(const std::string& pluginPath) {
  return ReplaceExtension(pluginPath, ".cfg", kPathSeparator);
}

bool IsBuiltInAddress(const std::string& address) {
  // A freshly constructed Settings holds the built-in values, so no second copy of the address is
  // kept here.
  return Trimmed(address) == Settings().device.Address;
}

// The path is derived from pluginPath_, since the parameter has been moved from by then;
// pluginPath_ must therefore be declared before settingsPath_.
SettingsForm::SettingsForm(std::string pluginPath)
    : pluginPath_(std::move(pluginPath)), settingsPath_(SettingsPathOf(pluginPath_)) {
  Load();
}

void SettingsForm::Load() {
  SettingsLogCapture log;
  // Starts again from the defaults, so a second Load keeps nothing of the first.
  settings_ = Settings();
  settings_.Load(settingsPath_);
  switch (settings_.source()) {
    case Settings::Source::kRead:
      loadNote_ = "Read " + settingsPath_ + ".";
      break;
    case Settings::Source::kMissing:
      loadNote_ = "There is no settings file yet at " + settingsPath_ +
                  ". Type your module's address and port, press Check, then Save.";
      break;
    case Settings::Source::kUnread:
    case Settings::Source::kNotLoaded:
      loadNote_ = settingsPath_ +
                  " could not be read, so Save will not write it either: close the program that "
                  "holds it open, or fix the rights, then open this window again.";
      break;
  }
  if (const std::string copy = VirtualStoreCopyOf(settingsPath_); !copy.empty()) {
    loadNote_ += "\r\nWindows keeps a private copy of this file at " + copy +
                 ", made when the host could not write here: the host's plugin reads that copy, "
                 "not this file. Give your account write rights on this folder (folder "
                 "Properties, Security, Edit), save here, then delete the copy.";
  }
  for (const std::string& line : log.lines()) {
    // Picks the lines that report a replaced value and leaves out those naming the settings file
    // itself.
    if (StartsWith(line, kSettingsLine) && Contains(line, ", using ") &&
        !Contains(line, settingsPath_.c_str())) {
      loadNote_ += "\r\nThe plugin says: " + line.substr(sizeof kSettingsLine - 1) +
                   ". The window shows the value the plugin uses.";
    }
  }
}

FormValues SettingsForm::values() const {
  return {settings_.device.Address, std::to_string(settings_.device.Port),
          std::to_string(settings_.device.PollPeriodMs), settings_.device.InputVariables != 0};
}

// Neither the user's file nor settings_ is touched: the values are written to a scratch file, read
// back by a separate Settings, and the lines logged on the way become the problems.
CheckedValues SettingsForm::Check(const FormValues& typed) const {
  CheckedValues checked;
  const std::string address = Trimmed(typed.address);
  checked.problems.address = AddressProblem(address);

  std::string error;
  const std::unique_ptr<ScratchFolder> scratch = ScratchFolder::Create(error);
  const std::string path = scratch ? scratch->FilePath("check.cfg") : std::string();
  // Port and period are checked even beside a refused address.
  const std::string fileText =
      DeviceFileText(checked.problems.address.empty() ? address : "127.0.0.1", typed);
  // Without a scratch folder nothing is written. The port's problem carries this failure, and an
  // address problem found earlier is kept.
  if (!scratch || !WriteTextFileAtomically(path, fileText)) {
    checked.problems.port = "Cannot check the values: no temporary file (" + error + ").";
    return checked;
  }
  SettingsLogCapture log;
  Settings read;
  read.Load(path);
  // A refused address was not written to the file, so a logged line would not be about what the
  // user typed; the problem found above stands.
  if (checked.problems.address.empty()) {
    if (const std::string line = LineAbout(log.lines(), "Address"); !line.empty()) {
      checked.problems.address = ProblemOf(line, "Address");
    }
  }
  if (const std::string line = LineAbout(log.lines(), "Port"); !line.empty()) {
    checked.problems.port = ProblemOf(line, "Port");
  }
  if (const std::string line = LineAbout(log.lines(), "PollPeriodMs"); !line.empty()) {
    checked.problems.pollPeriodMs = ProblemOf(line, "PollPeriodMs");
  }
  checked.device = read.device;
  checked.device.Address = address;
  return checked;
}

SaveOutcome SettingsForm::Save(const FormValues& typed) {
  SaveOutcome outcome;
  // Invalid values return before settings_ or the file is changed.
  const CheckedValues checked = Check(typed);
  if (checked.problems.any()) {
    outcome.problems = checked.problems;
    outcome.message = "Nothing was saved: correct the values marked beside them.";
    return outcome;
  }
  if (checked.device.PollPeriodMs != settings_.device.PollPeriodMs) {
    // The user set it: a file without the entry gets it now.
    settings_.AddOptionalEntry("PollPeriodMs");
  }
  if (checked.device.InputVariables != settings_.device.InputVariables) {
    settings_.AddOptionalEntry("InputVariables");
  }
  // Must follow the two comparisons above, which need the values from before this edit.
  settings_.device = checked.device;

  std::vector<std::string> said;
  {
    SettingsLogCapture log;
    outcome.saved = settings_.Save(settingsPath_);
    // Copied out because the captured lines go with the capture at the end of the block.
    said = log.lines();
  }
  std::string folder = settingsPath_;
  // C:\Softphone\Pinwatch.cfg gives C:\Softphone; a path without a separator gives an empty
  // folder.
  const std::size_t separator = folder.find_last_of("\\/");
  folder = separator == std::string::npos ? std::string() : folder.substr(0, separator);

  if (!outcome.saved) {
    // The last line logged is taken as the reason. The tests below match its wording, and a line
    // none of them knows is shown as it is.
    std::string line = said.empty() ? std::string() : said.back();
    if (Contains(line, "left unchanged, it is read-only")) {
      outcome.message = "Nothing was saved: " + settingsPath_ +
                        " is marked read-only. Untick \"Read-only\" in the file's Properties "
                        "(right-click it in Explorer), then press Save again.";
    } else if (Contains(line, "could not be read at Connect")) {
      outcome.message = "Nothing was saved: " + settingsPath_ +
                        " could not be read when this window opened, so it is not written "
                        "either. Close the program that holds it, or fix the rights, then open "
                        "this window again.";
    } else if (StartsWith(line, "Failed to save settings to")) {
      outcome.message =
          "Nothing was saved: Windows does not let you write into " + folder +
          " (the old file is intact). The plugin reads only the file beside it, so saving "
          "elsewhere would not help: give your account write rights on that folder (folder "
          "Properties, Security, Edit), or install the host in a folder of its own outside "
          "Program Files, such as C:\\Softphone.";
    } else {
      outcome.message = "Nothing was saved. The plugin's settings code says: " +
                        (line.empty() ? std::string("(nothing)") : line);
    }
    return outcome;
  }

  // A value another program wrote into the file since it was read stays the file's
  // (the plugin keeps the newer edit): read back what the file holds now.
  Settings now;
  {
    SettingsLogCapture quiet;
    now.Load(settingsPath_);
  }
  const Settings::_device& wanted = checked.device;
  // One differing value is enough to report that the file does not hold what was asked for.
  if (now.device.Address != wanted.Address || now.device.Port != wanted.Port ||
      now.device.PollPeriodMs != wanted.PollPeriodMs ||
      now.device.InputVariables != wanted.InputVariables) {
    outcome.message = "Saved to " + settingsPath_ +
                      ", but another program changed the file since this window read it, and "
                      "its change was kept. The window now shows the file as it is: correct "
                      "the values and press Save again.";
    // Takes over the file's present values, so the next Save compares against them; reloaded tells
    // the dialog to refill its fields.
    Load();
    outcome.reloaded = true;
    return outcome;
  }
  outcome.message = "Saved to " + settingsPath_ + ". The plugin uses it from its next Connect.";
  // The save succeeded, but it has no effect for the host while a private copy hides this file, so
  // the message says so.
  if (const std::string copy = VirtualStoreCopyOf(settingsPath_); !copy.empty()) {
    outcome.message += " But Windows still keeps the host's private copy at " + copy +
                       ", which the host's plugin reads instead: delete that copy.";
  }
  return outcome;
}

}  // namespace pinwatch::settings_window
