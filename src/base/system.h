// The narrow seam to the operating system for everything but sockets and files:
// where the module file lies, the screen size and the information box. One
// implementation per platform (system_win.cpp, system_posix.cpp).
#pragma once

#include <string>

namespace pinwatch {

// The directory separator of this platform's paths: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// Full path of the module file that holds this code (the plugin, not the host
// executable). Asked afresh on every call; on Windows cut at 260 characters.
// Returns the empty string when the system cannot tell.
std::string modulePath();

struct ScreenSize {
  int width;
  int height;
};

// Size of the primary screen in pixels; a fixed 1920x1080 where there is none.
ScreenSize PrimaryScreenSize();

// Shows a modal information box with an OK button owned by `parentWindow` (may be
// null) and returns its result. Without a desktop the text goes to the log channel
// and the result is that of an OK press.
int ShowInformationBox(void* parentWindow, const char* text, const char* caption);

}  // namespace pinwatch
