// The settings file system seam on Windows.
#include <windows.h>

#include "settings/file_system.h"

namespace pinwatch {
namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The attributes a replaced settings file keeps. Read-only is left out: a read-only
// file cannot be replaced, and a read-only temporary file could not be removed after
// that failure.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The path the system gives for an open file, without the long-path prefix it
// comes with (\\?\C:\dir\file, \\?\UNC\server\share); empty when it gives none.
std::string FinalPathOf(HANDLE file) {
  char buffer[MAX_PATH * 4] = {};
  const DWORD length = GetFinalPathNameByHandleA(file, buffer, sizeof buffer,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof buffer) {
    return std::string();
  }
  const std::string final(buffer, length);
  if (final.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    return "\\\\" + final.substr(8);
  }
  if (final.compare(0, 4, "\\\\?\\") == 0) {
    return final.substr(4);
  }
  return final;
}

// `path` spelled out in full, long names and all, as FinalPathOf spells it.
std::string FullPathOf(const std::string& path) {
  char full[MAX_PATH * 4] = {};
  const DWORD fullLength = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (fullLength == 0 || fullLength >= sizeof full) {
    return std::string();
  }
  char longPath[MAX_PATH * 4] = {};
  const DWORD longLength = GetLongPathNameA(full, longPath, sizeof longPath);
  if (longLength == 0 || longLength >= sizeof longPath) {
    return std::string(full, fullLength);
  }
  return std::string(longPath, longLength);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SamePath(const std::string& a, const std::string& b) {
  if (a.empty() || a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

std::string Resolve(const std::string& path) {
  // Opening follows every link; the system then names the file it reached.
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return path;
  }
  const std::string final = FinalPathOf(file);
  CloseHandle(file);
  return final.empty() ? path : final;
}

bool Remove(const std::string& path) {
  // Deleting by name deletes what a link leads to where the link is not seen as one
  // (a Unix link under Wine looks like the file it points to). So the name is opened
  // without following a link, and deleted through that handle only when the handle
  // is the name itself and no directory.
  const HANDLE file = CreateFileA(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  bool removed = GetFileInformationByHandle(file, &information) != 0 &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                 SamePath(FinalPathOf(file), FullPathOf(path));
  if (removed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof disposition) != 0;
  }
  CloseHandle(file);
  return removed;
}

FileHandle Create(const std::string& path, const std::string& model) {
  const DWORD modelAttributes = GetFileAttributesA(model.c_str());
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (modelAttributes != INVALID_FILE_ATTRIBUTES &&
      (modelAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (modelAttributes & kKeptAttributes) != 0) {
    attributes = modelAttributes & kKeptAttributes;
  }
  // CREATE_NEW fails on any existing name, a link included, and so never follows one.
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

bool Write(FileHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (WriteFile(ToHandle(file), data, chunk, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool Flush(FileHandle file) { return FlushFileBuffers(ToHandle(file)) != 0; }

bool Close(FileHandle file) { return CloseHandle(ToHandle(file)) != 0; }

bool Replace(const std::string& source, const std::string& target) {
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, and Windows
// offers no handle on a directory to flush.
bool FlushDirectoryOf(const std::string& /*path*/) { return true; }

constexpr FileSystemCalls kSystemCalls{&Resolve, &Remove, &Create,  &Write,
                                       &Flush,   &Close,  &Replace, &FlushDirectoryOf};

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

}  // namespace pinwatch
