// SettingsLogCapture: the lines the settings code logs while the object lives,
// kept instead of dropped. In this program the settings code's log channel leads
// nowhere else: what it says about a file is shown in the window.
//
// Contract: one object at a time, on the thread that calls Load and Save (the
// window's). Lines come without the "<program> " prefix and the line end.
#pragma once

#include <string>
#include <vector>

#include "pinwatch/plugin_api.h"

namespace pinwatch::settings_window {

class SettingsLogCapture {
 public:
  SettingsLogCapture();
  ~SettingsLogCapture();
  SettingsLogCapture(const SettingsLogCapture&) = delete;
  SettingsLogCapture& operator=(const SettingsLogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void PINWATCH_CALL Log(void* cookie, const char* text);

  std::vector<std::string> lines_;
};

// A log line without its "<module> " prefix and its trailing line ends.
std::string LogMessageOf(const char* text);

}  // namespace pinwatch::settings_window
