// Settings: the plugin's settings file, an INI file beside the module. Load reads and
// validates the ten entries (window geometry, the module's address and port, logging);
// Save writes them back, keeping whatever else the file holds, and replaces the file
// in one step so that a failed save leaves the old one as it was.
//
// Thread use: the host's thread only (Connect and Disconnect). Errors: Load and Save
// catch everything and return false; a missing file is no failure.
#pragma once

#include <string>

#include "base/system.h"

namespace pinwatch {

class Settings {
 public:
  struct _device {
    std::string Address = "192.168.1.93";
    int Port = 80;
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

  // Reads the file at `path`, validating the window geometry against the primary
  // screen. Address and Port keep their current values when the file lacks them. On
  // failure the fields read so far keep their new values.
  bool Load(const std::string& path);
  // The same against the given screen.
  bool Load(const std::string& path, ScreenSize screen);
  // Writes the ten entries into the file at `path`, creating it when missing; other
  // sections, keys and comments stay. On failure the old file is untouched and the
  // failure is logged. True on success.
  bool Save(const std::string& path) const;
};

}  // namespace pinwatch
