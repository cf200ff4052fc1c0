// The console seam: the stop request from the keyboard (Ctrl-C; SIGINT and
// SIGTERM on POSIX systems, the console control handler on Windows) and what
// stdout is. One implementation per platform: console_win.cpp, console_posix.cpp.
//
// Contract: InstallStopHandler on the main thread before the first wait (again to
// re-arm it); WaitForStopRequest from that thread only. After the first stop request the
// default action returns, so a second Ctrl-C ends a harness that hangs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pinwatch::host {

// The program's arguments after its name, paths in the form the plugin loader takes:
// argv as it is on POSIX systems; on Windows the wide command line as UTF-8, since
// the 8-bit argv loses every character outside the code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// False (with the reason in `error`) when the handler cannot be installed.
bool InstallStopHandler(std::string& error);

// Blocks until a stop request arrives or `timeout` has passed (no timeout: until a
// stop request). True when a stop request ended the wait; a request made before
// the call ends it at once.
bool WaitForStopRequest(std::optional<std::chrono::milliseconds> timeout);

// True when stdout is an interactive terminal (not a pipe or a file).
bool StdoutIsTerminal();

// True when the terminal can be expected to show the Unicode lamp glyphs.
bool TerminalShowsUnicode();

}  // namespace pinwatch::host
