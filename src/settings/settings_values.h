// The values of the settings file's entries, as the plugin uses them. What each one
// holds before any Load, its default and its bounds are its row's in the entries'
// table (settings_entries.h): a Settings starts with the window and logging values
// at 0 and false and the device's at their defaults; a Load takes what the file
// holds, checked by the row's rule.
#pragma once

#include <string>

namespace pinwatch {

struct SettingsValues {
  struct _device {
    std::string Address;
    int Port = 0;
    // Milliseconds between polls, from the optional entry PollPeriodMs. A file
    // without the entry is written back without it.
    int PollPeriodMs = 0;
    // From the optional entry InputVariables: 1 gives each input a host variable of
    // its own, 0 (as without the entry) does not. A file without the entry is
    // written back without it.
    int InputVariables = 0;
  };

  int AppPositionX = 0;
  int AppPositionY = 0;
  int AppHeight = 0;
  int AppWidth = 0;
  bool Maximized = false;
  bool AlwaysOnTop = false;
  _device device;
  bool LogToFile = false;
  int MaxUiLogLines = 0;
};

}  // namespace pinwatch
