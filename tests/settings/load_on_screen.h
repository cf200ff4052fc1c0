// Reads a settings file as on a screen of the test's choosing: the settings' screen
// query is swapped for the time of the Load.
#pragma once

#include <string>

#include "base/system.h"
#include "settings/settings.h"
#include "settings/settings_calls.h"
#include "support/scoped_swap.h"

namespace pinwatch::test {

inline bool LoadOnScreen(Settings& settings, const std::string& path, ScreenSize screen) {
  static ScreenSize shown{};
  shown = screen;
  const ScopedSwap asked(ActiveSettingsCalls().primaryScreenSize, [] { return shown; });
  return settings.Load(path);
}

}  // namespace pinwatch::test
