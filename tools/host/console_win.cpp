// The console seam on Windows: the console control handler (which the system runs
// on a thread of its own) sets an event that the wait blocks on.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>

#include "host/console.h"

namespace pinwatch::host {

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopEvent);
      // The next Ctrl-C ends the process the default way.
      SetConsoleCtrlHandler(OnConsoleControl, FALSE);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process as soon as this returns: hold it back for the
      // few seconds the system allows, so Disconnect runs and main's exit ends it.
      SetEvent(stopEvent);
      Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), length, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // the terminator
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

bool InstallStopHandler(std::string& error) {
  if (stopEvent == nullptr) {
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  if (stopEvent == nullptr) {
    error = "CreateEvent failed, error " + std::to_string(GetLastError());
    return false;
  }
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    error = "SetConsoleCtrlHandler failed, error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool WaitForStopRequest(std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    DWORD waitMs = INFINITE;
    if (timeout) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Long waits go round the loop: INFINITE is a DWORD value too.
      waitMs = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 3'600'000));
    }
    const DWORD result = WaitForSingleObject(stopEvent, waitMs);
    if (result == WAIT_OBJECT_0) {
      return true;
    }
    if (result != WAIT_TIMEOUT || waitMs == 0) {
      return false;
    }
  }
}

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// A Windows console shows the ANSI code page's glyphs; the row falls back to ASCII.
bool TerminalShowsUnicode() { return false; }

}  // namespace pinwatch::host
