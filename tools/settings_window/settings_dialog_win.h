// The settings window: the dialog that shows the plugin's settings file, checks the
// module through the plugin and saves the file (Windows only).
#pragma once

#include <windows.h>

#include <string>

namespace pinwatch::settings_window {

// Shows the window for the plugin file `pluginPath` (UTF-8) until the user closes
// it. Returns 0.
int RunSettingsDialog(HINSTANCE instance, const std::string& pluginPath);

}  // namespace pinwatch::settings_window
