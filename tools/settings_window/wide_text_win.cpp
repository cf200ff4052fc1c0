// Text conversions: to wide text through the plugin's own, back to UTF-8 with
// lone surrogates replaced rather than refused (what the window shows).
#include "settings_window/wide_text.h"

#include <string>

#include "base/system_paths_win.h"

namespace pinwatch::settings_window {

// Converts between the program's UTF-8 strings and the wide strings Windows calls use, handing the
// inward direction to WideFromUtf8. SystemErrorText sends the system's message back through Utf8,
// so its result is UTF-8 too.
std::wstring Wide(const std::string& utf8) { return WideFromUtf8(utf8); }

std::string Utf8(const std::wstring& wide) {
  // Measures first, then converts into a buffer of that size. The explicit input length means no
  // terminator is counted; empty input measures 0 and returns an empty string.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return std::string();
  }
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::string SystemErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring reason(message, length);
    // System messages usually end in a full stop and a line break, which would spoil a sentence
    // built around the text.
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                               reason.back() == L' ' || reason.back() == L'.')) {
      reason.pop_back();
    }
    text += ": " + Utf8(reason);
  }
  // FormatMessageW allocated this buffer; on failure the pointer is still null, which LocalFree
  // accepts.
  LocalFree(message);
  return text;
}

}  // namespace pinwatch::settings_window
