// PinwatchSettings.exe: the settings window for Pinwatch.dll. The plugin is the file
// named on the command line (or Pinwatch.dll in a folder named there), else
// Pinwatch.dll beside this program, else the one the user picks in a file dialog.
#include <windows.h>
// After windows.h, which they build on.
#include <commdlg.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/system_paths_win.h"
#include "settings_window/settings_dialog_win.h"
#include "settings_window/wide_text.h"

namespace {

using pinwatch::FullPath;
using pinwatch::settings_window::Utf8;

constexpr wchar_t kPluginName[] = L"Pinwatch.dll";

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::wstring();
    }
    if (length < path.size()) {
      std::wstring program(path.data(), length);
      return program.substr(0, program.find_last_of(L'\\'));
    }
    path.resize(path.size() * 2);
  }
}

// The plugin the window is for; empty when the user picked none.
std::wstring FindPlugin() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring named = args != nullptr && count > 1 ? args[1] : L"";
  LocalFree(args);
  if (!named.empty()) {
    named = FullPath(named);
    if (IsFolder(named)) {
      named += std::wstring(L"\\") + kPluginName;
    }
    if (IsFile(named)) {
      return named;
    }
  } else {
    const std::wstring beside = ProgramFolder() + L"\\" + kPluginName;
    if (IsFile(beside)) {
      return beside;
    }
  }
  std::vector<wchar_t> picked(32768, L'\0');
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = L"Plugin (*.dll)\0*.dll\0All files\0*.*\0";
  dialog.lpstrFile = picked.data();
  dialog.nMaxFile = static_cast<DWORD>(picked.size());
  dialog.lpstrTitle = L"Where is Pinwatch.dll?";
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&dialog)) {
    return std::wstring();
  }
  return picked.data();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  const std::wstring plugin = FindPlugin();
  if (plugin.empty()) {
    return 1;
  }
  return pinwatch::settings_window::RunSettingsDialog(instance, Utf8(plugin));
}
