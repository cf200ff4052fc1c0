// SettingsForm: the settings file of one plugin as the window shows and saves it.
// The file is read and written by the plugin's own settings code (Settings), so
// every encoding, foreign entry, comment and rule is the plugin's; a value the
// plugin would replace is refused with the plugin's own reason, found by letting
// the settings code read the typed values from a scratch file.
//
// Contract: the window's thread only. Paths are UTF-8 on Windows. Nothing but Save
// writes the settings file, and Save writes nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace pinwatch::settings_window {

// The values as the window holds them (UTF-8), and its one switch.
struct FormValues {
  std::string address;
  std::string port;
  std::string pollPeriodMs;
  bool inputVariables = false;  // InputVariables: one host variable per input
};

// Why a typed value is refused, by field; empty where the value is good.
struct FieldProblems {
  std::string address;
  std::string port;
  std::string pollPeriodMs;
  bool any() const { return !address.empty() || !port.empty() || !pollPeriodMs.empty(); }
};

// The typed values as the plugin reads them, or why not.
struct CheckedValues {
  FieldProblems problems;
  Settings::_device device;  // valid when !problems.any()
};

struct SaveOutcome {
  bool saved = false;
  FieldProblems problems;  // the values refused, nothing written
  std::string message;     // what happened and what to do, in plain words
  bool reloaded = false;   // the form was read afresh from the file (show it again)
};

// The settings file's path of the plugin file `pluginPath`: its extension
// replaced by ".cfg", as the plugin finds it. Empty when the path has none.
std::string SettingsPathOf(const std::string& pluginPath);

// Whether `address` is the plugin's built-in one, which the window never polls
// unless the user typed it.
bool IsBuiltInAddress(const std::string& address);

class SettingsForm {
 public:
  explicit SettingsForm(std::string pluginPath);

  const std::string& pluginPath() const { return pluginPath_; }
  const std::string& settingsPath() const { return settingsPath_; }
  // The values the file holds, as the plugin reads them.
  FormValues values() const;
  // What reading the file found, in plain words: where it is, and every value the
  // plugin would replace.
  const std::string& loadNote() const { return loadNote_; }

  // The typed values checked by the plugin's own rules (and the address also for
  // what would turn into part of it: blanks, quotes, a note after it).
  CheckedValues Check(const FormValues& typed) const;
  // Writes the typed values into the settings file, or refuses them. An optional
  // entry the file lacks (PollPeriodMs, InputVariables) is added only when its value
  // differs from the one the window showed.
  SaveOutcome Save(const FormValues& typed);

 private:
  void Load();

  std::string pluginPath_;
  std::string settingsPath_;
  Settings settings_;
  std::string loadNote_;
};

}  // namespace pinwatch::settings_window
