// UTF-8 and UTF-16 conversions and the system's error texts for the Windows parts
// of the settings window (Windows only).
#pragma once

#include <windows.h>

#include <string>

namespace pinwatch::settings_window {

// Empty for text that is not well-formed.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// "error N: the system's text".
std::string SystemErrorText(DWORD code);

}  // namespace pinwatch::settings_window
