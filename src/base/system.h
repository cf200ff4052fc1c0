// The narrow seam to the operating system for everything but sockets and files:
// where the module file lies, the screen size and the information box. One
// implementation per platform (system_win.cpp, system_posix.cpp).
#pragma once

#include <string>

namespace pinwatch {

// The directory separator of this platform's paths: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// The module's own path as the system gave it, and whether that is the whole path.
struct ModulePathReading {
  std::string path;
  // False when the path was cut, holds characters that the system's code page cannot
  // show, or could not be had at all: then the files beside the module (the settings
  // file) cannot be found through it.
  bool whole = false;
};

// Full path of the module file that holds this code (the plugin, not the host
// executable). Asked afresh on every call; on Windows cut at 260 characters.
// The path is empty when the system cannot tell.
ModulePathReading ReadModulePath();
// The path alone: ReadModulePath().path.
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
