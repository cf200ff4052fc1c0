// The settings window's dialog procedure: the form read at start, Check on a
// thread of its own (the window keeps answering, and the button stops it), Save
// through the form, Cancel and Escape leaving without writing.
#include "settings_window/settings_dialog_win.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "settings_window/check_report.h"
#include "settings_window/dialog_ids.h"
#include "settings_window/module_check.h"
#include "settings_window/settings_form.h"
#include "settings_window/wide_text.h"

namespace pinwatch::settings_window {
namespace {

// Posted by the check's thread when its result is ready.
constexpr UINT kCheckDone = WM_APP + 1;

// Text of the 8-bit settings file may be in the system's code page rather than UTF-8.
std::wstring Shown(const std::string& text) {
  std::wstring wide = Wide(text);
  // Non-empty text that comes back empty is taken as not being UTF-8. The first conversion call
  // only counts the characters and the second fills the string; a failed count leaves it empty.
  if (wide.empty() && !text.empty()) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.assign(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  }
  return wide;
}

// Everything here runs on the window's thread except the body of worker_, which hands its outcome
// over through result_ and a posted kCheckDone. A non-null check_ means that a check is under way
// and worker_ must still be joined, so the two are set and cleared together.
class SettingsDialog {
 public:
  explicit SettingsDialog(const std::string& pluginPath) : form_(pluginPath) {}

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Fill();
  void SetText(int control, const std::string& text) {
    SetDlgItemTextW(window_, control, Shown(text).c_str());
  }
  std::string Text(int control) const;
  FormValues Typed() const;
  void ShowProblems(const FieldProblems& problems);
  void StartOrStopCheck();
  void FinishCheck();
  void StopCheck();
  void SaveFile();

  SettingsForm form_;
  HWND window_ = nullptr;
  bool filling_ = false;       // the window itself is setting the fields
  bool addressTyped_ = false;  // the user changed the address field

  std::unique_ptr<ModuleCheck> check_;  // while a check runs
  std::thread worker_;
  // Kept for the report, since the user may edit the fields while the check runs.
  CheckRequest checking_;
  std::mutex resultLock_;
  CheckResult result_;  // guarded by resultLock_
};

std::string SettingsDialog::Text(int control) const {
  const HWND item = GetDlgItem(window_, control);
  const int length = GetWindowTextLengthW(item);
  // One character more than the length, for the terminator that GetWindowTextW writes; the resize
  // drops it again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(item, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return Utf8(text);
}

FormValues SettingsDialog::Typed() const {
  return {Text(IDC_ADDRESS), Text(IDC_PORT), Text(IDC_POLL_PERIOD),
          IsDlgButtonChecked(window_, IDC_INPUT_VARIABLES) == BST_CHECKED};
}

void SettingsDialog::Fill() {
  // Setting an edit field sends EN_CHANGE back into Handle before the call returns. The flag keeps
  // that from counting as the user's typing.
  filling_ = true;
  const FormValues values = form_.values();
  SetText(IDC_PLUGIN_PATH, form_.pluginPath());
  SetText(IDC_SETTINGS_PATH, form_.settingsPath());
  SetText(IDC_ADDRESS, values.address);
  SetText(IDC_PORT, values.port);
  SetText(IDC_POLL_PERIOD, values.pollPeriodMs);
  CheckDlgButton(window_, IDC_INPUT_VARIABLES, values.inputVariables ? BST_CHECKED : BST_UNCHECKED);
  filling_ = false;
}

void SettingsDialog::ShowProblems(const FieldProblems& problems) {
  // An empty problem clears the mark left by an earlier attempt.
  SetText(IDC_ADDRESS_PROBLEM, problems.address);
  SetText(IDC_PORT_PROBLEM, problems.port);
  SetText(IDC_POLL_PERIOD_PROBLEM, problems.pollPeriodMs);
}

void SettingsDialog::StartOrStopCheck() {
  if (check_) {
    // Only asks for the stop and returns, so the window stays responsive; the clean-up follows in
    // FinishCheck when kCheckDone arrives.
    check_->Cancel();
    SetDlgItemTextW(window_, IDC_CHECK, L"Stopping...");
    return;
  }
  const FormValues typed = Typed();
  const CheckedValues checked = form_.Check(typed);
  ShowProblems(checked.problems);
  if (checked.problems.any()) {
    SetText(IDC_RESULT, "Not checked: correct the values marked beside them.");
    return;
  }
  // A built-in address that merely came with the form is not polled. Typing it, even unchanged,
  // sets addressTyped_ and lets it through.
  if (IsBuiltInAddress(typed.address) && !addressTyped_) {
    SetText(IDC_RESULT,
            checked.device.Address +
                " is the plugin's built-in address (the sample settings file holds it too), not "
                "one you typed, so it is not polled. Type your module's address, then press "
                "Check. If it really is your module's, type it in again.");
    return;
  }
  checking_ = {form_.pluginPath(), checked.device.Address, checked.device.Port,
               checked.device.PollPeriodMs, checked.device.InputVariables != 0};
  SetText(IDC_RESULT, "Checking " + checking_.address + " port " + std::to_string(checking_.port) +
                          " through " + form_.pluginPath() + " ...");
  SetDlgItemTextW(window_, IDC_CHECK, L"Stop &check");
  check_ = std::make_unique<ModuleCheck>();
  // The thread gets its own copy of the request and a plain pointer to the check. The pointer
  // stays valid because check_ is reset only after the join.
  worker_ = std::thread([this, check = check_.get(), request = checking_] {
    CheckResult result = check->Run(request);
    {
      std::lock_guard<std::mutex> lock(resultLock_);
      result_ = std::move(result);
    }
    // Posted after the result is stored and the lock released, so the handler finds it complete.
    // Posting does not wait for the window's thread, which may be sitting in StopCheck's join.
    PostMessageW(window_, kCheckDone, 0, 0);
  });
}

void SettingsDialog::FinishCheck() {
  // Without a check there is no thread to join, and joining one that is not joinable throws.
  if (!check_) {
    return;
  }
  // The join comes before the reset because the worker uses the check until Run returns.
  worker_.join();
  check_.reset();
  CheckResult result;
  {
    std::lock_guard<std::mutex> lock(resultLock_);
    result = result_;
  }
  SetText(IDC_RESULT, DescribeCheck(checking_, result));
  SetDlgItemTextW(window_, IDC_CHECK, L"&Check");
}

void SettingsDialog::StopCheck() {
  if (check_) {
    check_->Cancel();
    // Blocks the window's thread until Run has disconnected the plugin and returned.
    worker_.join();
    check_.reset();
  }
}

void SettingsDialog::SaveFile() {
  const SaveOutcome outcome = form_.Save(Typed());
  ShowProblems(outcome.problems);
  // The form has read the file again, so the fields must follow it; otherwise what the user typed
  // stays.
  if (outcome.reloaded) {
    Fill();
  }
  SetText(IDC_STATUS, outcome.message);
  if (outcome.saved) {
    SetDlgItemTextW(window_, IDCANCEL, L"Close");
  }
}

INT_PTR CALLBACK SettingsDialog::Procedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // lParam is the pointer RunSettingsDialog passed to DialogBoxParamW. Messages that come before
    // WM_INITDIALOG find DWLP_USER still 0 and get FALSE, the default handling.
    auto* dialog = reinterpret_cast<SettingsDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    dialog->window_ = window;
  }
  auto* dialog = reinterpret_cast<SettingsDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  return dialog == nullptr ? FALSE : dialog->Handle(message, wParam, lParam);
}

INT_PTR SettingsDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      for (const int field : {IDC_ADDRESS, IDC_PORT, IDC_POLL_PERIOD}) {
        SendDlgItemMessageW(window_, field, EM_LIMITTEXT, 255, 0);
      }
      Fill();
      SetText(IDC_RESULT, form_.loadNote());
      SetFocus(GetDlgItem(window_, IDC_ADDRESS));
      // Selects the whole address, so that typing replaces it.
      SendDlgItemMessageW(window_, IDC_ADDRESS, EM_SETSEL, 0, -1);
      return FALSE;  // the focus is set
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_ADDRESS:
          if (HIWORD(wParam) == EN_CHANGE && !filling_) {
            addressTyped_ = true;
          }
          return TRUE;
        case IDC_CHECK:
          StartOrStopCheck();
          return TRUE;
        case IDC_SAVE:
          SaveFile();
          return TRUE;
        case IDCANCEL:
          // Must precede EndDialog: the worker uses this object and its window, and destroying a
          // std::thread that is still joinable ends the program.
          StopCheck();
          EndDialog(window_, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case kCheckDone:
      FinishCheck();
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (id == IDC_ADDRESS_PROBLEM || id == IDC_PORT_PROBLEM || id == IDC_POLL_PERIOD_PROBLEM) {
        const auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(176, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_3DFACE));
        // For this message the dialog procedure returns the background brush itself, not TRUE; it
        // matches the text background set above.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_3DFACE));
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int RunSettingsDialog(HINSTANCE instance, const std::string& pluginPath) {
  // The object can live on the stack because DialogBoxParamW returns only once the dialog has
  // ended.
  SettingsDialog dialog(pluginPath);
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, &SettingsDialog::Procedure,
                  reinterpret_cast<LPARAM>(&dialog));
  return 0;
}

}  // namespace pinwatch::settings_window
