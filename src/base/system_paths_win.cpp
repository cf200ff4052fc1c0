// Conversions between UTF-8 paths and the wide paths of the Windows file calls.
#include <windows.h>

#include <vector>

#include "base/system_paths_win.h"

namespace pinwatch {
namespace {

// CreateDirectoryW takes no more than this without the prefix, the other file calls
// and LoadLibraryExW MAX_PATH - 1: below it, a path is left as the user gave it.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// Already in the long form, or a device's name: no prefix to add.
bool IsPrefixed(const std::wstring& path) {
  return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\");
}

}  // namespace

std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(path.size() + MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
      return path;
    }
    if (length < buffer.size()) {
      return std::wstring(buffer.data(), length);
    }
    buffer.resize(length + 1);
  }
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.empty() || wide.size() < kPlainPathLimit || IsPrefixed(wide)) {
    return wide;
  }
  // The prefix turns off the system's own clean-up of the path: do it first.
  return LongPathForm(FullPath(wide));
}

std::wstring LongPathForm(const std::wstring& full) {
  if (full.size() < kPlainPathLimit || IsPrefixed(full)) {
    return full;
  }
  if (StartsWith(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) {
    return std::string();
  }
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return std::string();
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

namespace {

std::string EightBitWithFlags(const std::wstring& wide, DWORD flags) {
  if (wide.empty()) {
    return std::string();
  }
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = WideCharToMultiByte(
      codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return std::string();
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), text.data(),
                      length, nullptr, nullptr);
  return text;
}

}  // namespace

std::string EightBitFromWide(const std::wstring& wide) { return EightBitWithFlags(wide, 0); }

std::string EightBitForDisplay(const std::wstring& wide) {
  return EightBitWithFlags(wide, WC_NO_BEST_FIT_CHARS);
}

}  // namespace pinwatch
