// The narrow seam to the operating system for everything but sockets and files:
// where the module file lies, the screen size, the information box and a pause. One
// implementation per platform (system_win.cpp, system_posix.cpp).
#pragma once

#include <string>

namespace pinwatch {

// The directory separator of this platform's paths: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// The module's own path, in the two forms the plugin needs.
struct ModulePathReading {
  // The 8-bit path the names towards the host derive from (log prefix, variable
  // names): on Windows in the code page of the 8-bit file functions, cut at 260
  // characters, as GetModuleFileNameA gives it.
  std::string path;
  // The path the files beside the module are found by, in the form the file calls
  // take (the native bytes; UTF-8 on Windows, of any length). Empty when it is not
  // whole.
  std::string filePath;
  // False when the path could not be had whole: then no file beside the module is
  // to be used, rather than another file that a mangled path might name.
  bool whole = false;
};

// Full path of the module file that holds this code (the plugin, not the host
// executable). Asked afresh on every call. The paths are empty when the system
// cannot tell.
ModulePathReading ReadModulePath();
// The path alone: ReadModulePath().path.
std::string modulePath();

// A path as the file calls take it (filePath above), in the 8-bit form of the log
// lines: on Windows in the 8-bit file functions' code page, a character it cannot show
// as '?' (never as a look-alike, which could name another folder). For display only:
// the result may name no file.
std::string PathForDisplay(const std::string& path);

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

// Blocks the calling thread for about `ms` milliseconds. Through the system itself:
// the C++ runtime's sleep would bring its threading library into the module.
void PauseMilliseconds(int ms);

}  // namespace pinwatch
