// ScratchFolder over GetTempPathW, CreateDirectoryW and CopyFileW.
#include <windows.h>

#include <string>

#include "settings_window/scratch_folder.h"
#include "settings_window/wide_text.h"

namespace pinwatch::settings_window {

// Creates a folder named after the process and the tick count, copies files into it, and empties
// and removes it at the end. Paths are kept as UTF-8 and widened for each system call.
std::unique_ptr<ScratchFolder> ScratchFolder::Create(std::string& error) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size needed, not a length written, so temp holds no usable path
  // then.
  if (length == 0 || length > MAX_PATH) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  const std::wstring base = std::wstring(temp, length) + L"pinwatch-check-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Process 1234 at tick 5000 tries pinwatch-check-1234-5000 first, then 5001 if that is taken;
    // any other error ends the search.
    const std::wstring folder = base + std::to_wstring(GetTickCount() + attempt);
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      return std::unique_ptr<ScratchFolder>(new ScratchFolder(Utf8(folder)));
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      error = SystemErrorText(GetLastError());
      return nullptr;
    }
  }
  error = "no free folder name in " + Utf8(std::wstring(temp, length));
  return nullptr;
}

ScratchFolder::~ScratchFolder() {
  const std::wstring folder = Wide(path_);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        const std::wstring file = folder + L"\\" + found.cFileName;
        // CopyFileW carries the read-only attribute over, and DeleteFileW refuses such a file.
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // Removes only an empty folder, hence the deletions and the closed search handle before it.
  RemoveDirectoryW(folder.c_str());
}

std::string ScratchFolder::FilePath(const std::string& name) const { return path_ + "\\" + name; }

bool ScratchFolder::CopyIn(const std::string& source, const std::string& name,
                           std::string& error) const {
  // TRUE makes the copy fail if the name exists.
  if (!CopyFileW(Wide(source).c_str(), Wide(FilePath(name)).c_str(), TRUE)) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace pinwatch::settings_window
