// SettingsWindowDriver over CreateProcessW, EnumDesktopWindows and SendMessageTimeoutW.
#include "wine/settings_window_driver.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings_window/dialog_ids.h"

namespace pinwatch::test {
namespace {

// The same name keys the size in the registry, creates the desktop and sends the started program
// there, so all three uses must agree.
constexpr wchar_t kDesktopName[] = L"PinwatchSettingsTest";
// Bounds that only a hang reaches.
constexpr auto kOpenBound = std::chrono::seconds(60);
constexpr auto kCheckBound = std::chrono::seconds(90);
constexpr UINT kMessageBoundMs = 30000;

std::wstring Wide(const std::string& text) {
  // The first call only measures, the second converts. The length is passed explicitly, so no
  // terminator is counted, and empty text gives an empty string.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

// One handle for the whole process, kept open between drivers so that each of them finds the same
// desktop.
HDESK& TestDesktop() {
  static HDESK desktop = nullptr;
  return desktop;
}

// What FindWindowOtherThan hands to the enumeration callback, and where the callback leaves its
// find; `found` stays null when nothing matches.
struct WindowSearch {
  DWORD processId;
  HWND skipped;  // a window that is closing
  HWND found;
};

BOOL CALLBACK FindDialogOf(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[32] = {};
  GetClassNameW(window, className, 32);
  // #32770 is the system's class for dialog boxes, which keeps out helper windows of the same
  // process. Returning FALSE ends the enumeration at the first match.
  if (owner == search->processId && window != search->skipped &&
      std::wstring(className) == L"#32770" && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool UseTestDesktop(std::string& problem) {
  if (TestDesktop() == nullptr) {
    // A named desktop with a size here is a virtual desktop of Wine's, with title
    // bars: the picture shows the window as a user sees it.
    HKEY key = nullptr;
    // Must come before the desktop is created, for the size to be known by then. A failure here is
    // not reported; the desktop is created all the same.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const wchar_t size[] = L"800x600";
      // `sizeof size` takes in the terminating null, which a REG_SZ value has to include.
      RegSetValueExW(key, kDesktopName, 0, REG_SZ, reinterpret_cast<const BYTE*>(size),
                     sizeof size);
      RegCloseKey(key);
    }
    TestDesktop() = CreateDesktopW(kDesktopName, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (TestDesktop() == nullptr) {
      problem = "CreateDesktopW failed: " + std::to_string(GetLastError());
      return false;
    }
  }
  // Done on each call, even when the desktop already exists, because the setting belongs to the
  // calling thread. Windows refuses it to a thread that already has windows on its current
  // desktop.
  if (!SetThreadDesktop(TestDesktop())) {
    problem = "SetThreadDesktop failed: " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

// A failure does not throw: it leaves window_ null and the reason in problem_, so a test has to
// ask opened() before it drives anything.
SettingsWindowDriver::SettingsWindowDriver(const std::string& program, const std::string& argument,
                                           const std::string& folder) {
  if (!UseTestDesktop(problem_)) {
    return;
  }
  // The quotes keep a path with spaces in one piece. The string is a local, modifiable one because
  // CreateProcessW may write into its command line.
  std::wstring commandLine = L"\"" + Wide(program) + L"\"";
  if (!argument.empty()) {
    commandLine += L" \"" + Wide(argument) + L"\"";
  }
  std::wstring desktop = kDesktopName;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  if (!CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, Wide(folder).c_str(), &startup, &process_)) {
    problem_ = "CreateProcessW failed: " + std::to_string(GetLastError());
    // With the process handle null, the destructor has nothing to end or close.
    process_ = {};
    return;
  }
  FindWindowOtherThan(nullptr);
}

void SettingsWindowDriver::FindWindowOtherThan(HWND old) {
  // Cleared first, so that a failed search leaves opened() false. `old` is a copy, so
  // FollowNextWindow can pass window_ itself and still have that window skipped.
  window_ = nullptr;
  const auto bound = std::chrono::steady_clock::now() + kOpenBound;
  while (std::chrono::steady_clock::now() < bound) {
    WindowSearch search{process_.dwProcessId, old, nullptr};
    EnumDesktopWindows(TestDesktop(), &FindDialogOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      window_ = search.found;
      return;
    }
    // Serves as the 50 ms pause between two looks and also notices a program that has ended, so
    // that the test need not sit out the whole bound.
    if (WaitForSingleObject(process_.hProcess, 50) == WAIT_OBJECT_0) {
      problem_ = "the program ended before its window opened";
      return;
    }
  }
  problem_ = "no window within 60 s";
}

bool SettingsWindowDriver::FollowNextWindow() {
  FindWindowOtherThan(window_);
  return window_ != nullptr;
}

std::string SettingsWindowDriver::Title() const {
  wchar_t title[256] = {};
  DWORD_PTR copied = 0;
  // The timeout keeps a hung program from hanging the test. The 256 includes the terminator, so a
  // longer title is cut to 255 characters, and `copied` does not count the terminator.
  if (!SendMessageTimeoutW(window_, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(title),
                           SMTO_ABORTIFHUNG, kMessageBoundMs, &copied)) {
    return "<no answer to WM_GETTEXT>";
  }
  return Utf8(std::wstring(title, copied));
}

SettingsWindowDriver::~SettingsWindowDriver() {
  if (process_.hProcess != nullptr) {
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
      if (window_ != nullptr) {
        // Posted, not sent, so that a window that no longer answers cannot block the destructor
        // here. The program gets 30 s to close by itself before it is terminated.
        PostMessageW(window_, WM_COMMAND, IDCANCEL, 0);
      }
      if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process_.hProcess, 1);
        // TerminateProcess only starts the ending, so this waits until the process is really gone.
        WaitForSingleObject(process_.hProcess, 30000);
      }
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
}

std::string SettingsWindowDriver::Text(int control) const {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(Control(control), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           kMessageBoundMs, &length)) {
    return "<no answer to WM_GETTEXTLENGTH>";
  }
  // WM_GETTEXTLENGTH leaves out the terminator, hence the extra character. The string is then
  // built from `copied`, the length actually delivered.
  std::vector<wchar_t> text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(Control(control), WM_GETTEXT, text.size(),
                           reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, kMessageBoundMs,
                           &copied)) {
    return "<no answer to WM_GETTEXT>";
  }
  return Utf8(std::wstring(text.data(), copied));
}

void SettingsWindowDriver::SetText(int control, const std::string& text) const {
  SetDlgItemTextW(window_, control, Wide(text).c_str());
}

bool SettingsWindowDriver::Ticked(int control) const {
  DWORD_PTR state = 0;
  // A box in the indeterminate state and a control that does not answer both read as not ticked.
  return SendMessageTimeoutW(Control(control), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kMessageBoundMs,
                             &state) != 0 &&
         state == BST_CHECKED;
}

bool SettingsWindowDriver::Click(int control) const {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(Control(control), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kMessageBoundMs,
                             &ignored) != 0;
}

void SettingsWindowDriver::PressKey(int control, WPARAM key) const {
  SetForegroundWindow(window_);
  // Posted keys pass through the program's message loop, where dialog keys such as Tab are
  // handled; sent ones would go straight to the control. The last argument is a repeat count of 1,
  // and the key-up adds the two top bits that mark a key that was down and is now released.
  PostMessageW(Control(control), WM_KEYDOWN, key, 1);
  PostMessageW(Control(control), WM_KEYUP, key, 0xC0000001);
}

std::vector<int> SettingsWindowDriver::TabOrderFrom(int control, std::size_t steps) const {
  // The list begins with `control` itself, so 3 steps give 4 ids. GetNextDlgTabItem goes round
  // from the last control to the first, so a large count repeats ids; a 0 marks a step that found
  // no control.
  std::vector<int> order = {control};
  HWND at = Control(control);
  for (std::size_t i = 0; i < steps && at != nullptr; ++i) {
    at = GetNextDlgTabItem(window_, at, FALSE);
    order.push_back(at == nullptr ? 0 : GetDlgCtrlID(at));
  }
  return order;
}

bool SettingsWindowDriver::WaitForCheckToEnd() const {
  const auto bound = std::chrono::steady_clock::now() + kCheckBound;
  while (std::chrono::steady_clock::now() < bound) {
    // Both conditions also hold before a check has begun, so call this only after the press that
    // starts one has been handled. The rfind from position 0 looks at the start of the answer
    // only.
    if (Text(IDC_CHECK) == "&Check" && Text(IDC_RESULT).rfind("Checking", 0) != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool SettingsWindowDriver::WaitForExit(DWORD& code) const {
  // False for a program that never started or is still running after 60 s; `code` is then left
  // untouched.
  if (process_.hProcess == nullptr ||
      WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) {
    return false;
  }
  return GetExitCodeProcess(process_.hProcess, &code) != 0;
}

// Works by files in a folder shared with the launcher: the window's place goes out in shot.req,
// and the exit status of the picture command comes back in shot.done.
bool SettingsWindowDriver::TakeScreenshot() {
  const char* folder = std::getenv("PINWATCH_SHOT_DIR");
  if (folder == nullptr) {
    problem_ = "PINWATCH_SHOT_DIR is not set: the launcher is not with-display.sh";
    return false;
  }
  RECT rect{};
  GetWindowRect(window_, &rect);
  // Unix paths under drive Z:.
  const std::string shots = std::string("Z:") + folder;
  std::ostringstream geometry;
  // Width, height and offset from the corner: a window from (100, 50) to (500, 350) gives
  // "400x300+100+50".
  geometry << (rect.right - rect.left) << "x" << (rect.bottom - rect.top) << "+" << rect.left << "+"
           << rect.top;
  {
    // The inner block closes the file before it is renamed. The launcher looks for the final name,
    // so it never reads a half-written request.
    std::ofstream request(shots + "/shot.req.part");
    request << geometry.str();
  }
  MoveFileW(Wide(shots + "/shot.req.part").c_str(), Wide(shots + "/shot.req").c_str());
  const auto bound = std::chrono::steady_clock::now() + kOpenBound;
  while (std::chrono::steady_clock::now() < bound) {
    std::ifstream done(shots + "/shot.done");
    int status = -1;
    // A missing file and one whose number is not written yet both fail this read, and the loop
    // tries again with a fresh stream.
    if (done >> status) {
      DeleteFileW(Wide(shots + "/shot.done").c_str());
      if (status != 0) {
        problem_ = "xwd | convert ended with status " + std::to_string(status);
      }
      return status == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "no screenshot within 60 s";
  return false;
}

}  // namespace pinwatch::test
