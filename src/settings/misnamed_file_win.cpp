// The files named after the settings file, on Windows: the folder listed through the
// wide calls, so that a folder of any name and length is read.
#include <windows.h>

#include <string>
#include <vector>

#include "base/system_paths_win.h"
#include "settings/misnamed_file.h"

namespace pinwatch {

std::vector<std::string> FilesNamedAfter(const std::string& path) {
  std::vector<std::string> names;
  const std::wstring wide = WidePath(path);
  const std::size_t cut = wide.find_last_of(L"\\/");
  if (wide.empty() || cut == std::wstring::npos) {
    return names;
  }
  const std::wstring prefix = wide.substr(cut + 1) + L".";
  WIN32_FIND_DATAW found{};
  // Every name, compared below: a pattern would also match the files' short names.
  const HANDLE search = FindFirstFileExW((wide.substr(0, cut + 1) + L"*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    const std::wstring name = found.cFileName;
    const bool isFile = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (isFile && name.size() > prefix.size() &&
        CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
      const std::string utf8 = Utf8FromWide(name);
      if (!utf8.empty()) {
        names.push_back(utf8);
      }
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace pinwatch
