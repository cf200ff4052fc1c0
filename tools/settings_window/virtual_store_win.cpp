// The VirtualStore copy: the path below the drive, under
// %LOCALAPPDATA%\VirtualStore.
#include <windows.h>

#include <string>
#include <vector>

#include "settings_window/virtual_store.h"
#include "settings_window/wide_text.h"

namespace pinwatch::settings_window {

std::string VirtualStoreCopyOf(const std::string& path) {
  const std::wstring file = Wide(path);
  // Only a path on a drive letter has a copy: "C:\..." becomes "VirtualStore\...".
  if (file.size() < 4 || file[1] != L':' || file[2] != L'\\') {
    return std::string();
  }
  std::vector<wchar_t> local(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
  if (length == 0 || length >= local.size()) {
    return std::string();
  }
  const std::wstring copy =
      std::wstring(local.data(), length) + L"\\VirtualStore\\" + file.substr(3);
  const DWORD attributes = GetFileAttributesW(copy.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::string();
  }
  return Utf8(copy);
}

}  // namespace pinwatch::settings_window
