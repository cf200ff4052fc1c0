// SettingsWindowDriver: one PinwatchSettings.exe under Wine, on a desktop of the
// test's own (a Wine virtual desktop on the launcher's display, with-display.sh),
// driven as a user would but through Win32 messages: text set with
// SetDlgItemTextW, read with WM_GETTEXT, buttons pressed with BM_CLICK, keys
// posted to a control. No pixel positions.
//
// Contract: the test's main thread only. Every wait is bounded far beyond what a
// working window needs, so that only a hang reaches the bound.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pinwatch::test {

class SettingsWindowDriver {
 public:
  // Starts `program` with `argument` (none when empty) in `folder` and waits for its
  // window.
  SettingsWindowDriver(const std::string& program, const std::string& argument,
                       const std::string& folder);
  ~SettingsWindowDriver();
  SettingsWindowDriver(const SettingsWindowDriver&) = delete;
  SettingsWindowDriver& operator=(const SettingsWindowDriver&) = delete;

  // The window is there; otherwise problem() says why not.
  bool opened() const { return window_ != nullptr; }
  const std::string& problem() const { return problem_; }

  std::string Text(int control) const;
  // The window's own title.
  std::string Title() const;
  // Waits for the program's next window, after the one driven so far has closed
  // (a file dialog, say), and drives that one from now on.
  bool FollowNextWindow();
  void SetText(int control, const std::string& text) const;
  // Whether the check box is ticked (BM_GETCHECK).
  bool Ticked(int control) const;
  // Presses the button; true once the window has handled the press.
  bool Click(int control) const;
  // Posts a key press (down and up) to the control, as the keyboard would deliver it.
  void PressKey(int control, WPARAM key) const;
  // The controls that Tab reaches from `control` on, `steps` of them after it.
  std::vector<int> TabOrderFrom(int control, std::size_t steps) const;
  // Waits until a check has ended: the button reads "&Check" again and the answer
  // no longer says "Checking".
  bool WaitForCheckToEnd() const;
  // Waits until the program has ended; its exit code in `code`.
  bool WaitForExit(DWORD& code) const;
  // Asks the launcher for a picture of the window (as a PNG, where the launcher
  // writes it) and waits for it; false, with the reason in problem(), on failure.
  bool TakeScreenshot();

 private:
  HWND Control(int control) const { return GetDlgItem(window_, control); }
  // Waits for a visible dialog of the program other than `old`.
  void FindWindowOtherThan(HWND old);

  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
  std::string problem_;
};

// The desktop every window of the tests opens on; made (once) and set for the
// calling thread, 800 by 600 pixels.
bool UseTestDesktop(std::string& problem);

}  // namespace pinwatch::test
