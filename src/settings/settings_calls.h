// The seam for the screen the window entries are checked against: a process-wide
// table, initialised to the system's query, that a test swaps the entry of for a
// scope, as the file calls (file_system.h), to read a file as on a screen of its
// choosing.
//
// Thread use: as Settings, the host's thread only.
#pragma once

#include "base/system.h"

namespace pinwatch {

struct SettingsCalls {
  ScreenSize (*primaryScreenSize)() = &PrimaryScreenSize;
};

// The table every Settings asks through: one for the process.
inline SettingsCalls& ActiveSettingsCalls() {
  static SettingsCalls calls;
  return calls;
}

}  // namespace pinwatch
