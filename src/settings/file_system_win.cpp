// The settings file system seam on Windows: every call through the wide functions,
// so that a path of any characters and length reaches its own file.
#include <windows.h>

#include <vector>

#include "base/system_paths_win.h"
#include "settings/file_system.h"

namespace pinwatch {
namespace {

// A HANDLE is the system's opaque value, kept as an integer by the portable header:
// no pointer to derive it from.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The attributes a replaced settings file keeps. Read-only is left out: a read-only
// file is never replaced, and a read-only temporary file could not be removed after
// a failure.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's wide path without the long-path prefix it may come with
// (\\?\C:\dir\file, \\?\UNC\server\share).
std::wstring WithoutLongPathPrefix(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    return L"\\\\" + path.substr(8);
  }
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    return path.substr(4);
  }
  return path;
}

// The path the system gives for an open file, prefix removed; empty when it gives
// none.
std::wstring FinalPathOf(HANDLE file) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return std::wstring();
    }
    if (length < buffer.size()) {
      return WithoutLongPathPrefix(std::wstring(buffer.data(), length));
    }
    buffer.resize(length + 1);
  }
}

// `path` spelled out in full, long names and all, as FinalPathOf spells it.
std::wstring FullPathOf(const std::wstring& path) {
  std::vector<wchar_t> full(path.size() + MAX_PATH);
  DWORD length =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) {
    return std::wstring();
  }
  std::vector<wchar_t> longPath(length + MAX_PATH);
  DWORD longLength =
      GetLongPathNameW(full.data(), longPath.data(), static_cast<DWORD>(longPath.size()));
  if (longLength >= longPath.size()) {
    longPath.resize(longLength + 1);
    longLength =
        GetLongPathNameW(full.data(), longPath.data(), static_cast<DWORD>(longPath.size()));
  }
  if (longLength == 0 || longLength >= longPath.size()) {
    return WithoutLongPathPrefix(std::wstring(full.data(), length));
  }
  return WithoutLongPathPrefix(std::wstring(longPath.data(), longLength));
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string Resolve(const std::string& path) {
  // Opening follows every link; the system then names the file it reached.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return path;
  }
  const std::string final = Utf8FromWide(FinalPathOf(file));
  CloseHandle(file);
  return final.empty() ? path : final;
}

OpenResult OpenForReading(const std::string& path, FileHandle& file) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) {
    return OpenResult::kFailed;
  }
  // Looked at before it is opened: a directory is no file, and opening a pipe or
  // device may wait.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return OpenResult::kMissing;
    }
    // Others (Wine's answer for a Unix FIFO, say) are for the open and the file type
    // to tell.
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return OpenResult::kNotRegular;
  }
  // Shared every way: the user's editor may hold the file open.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return OpenResult::kMissing;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return OpenResult::kBusy;
      default:
        return OpenResult::kFailed;
    }
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return OpenResult::kNotRegular;
  }
  file = reinterpret_cast<FileHandle>(handle);
  return OpenResult::kOpened;
}

bool Read(FileHandle file, char* data, std::size_t size, std::size_t& count) {
  // A disk file (OpenForReading lets no other kind through) answers at once.
  const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(ToHandle(file), data, chunk, &got, nullptr) == 0) {
    return false;
  }
  count = got;
  return true;
}

// The attributes of the open file alone. GetFileInformationByHandle would also ask
// for the volume's serial number, which under Wine is eight round trips to
// wineserver and the mount manager.
bool AttributesOf(HANDLE file, DWORD& attributes) {
  FILE_BASIC_INFO information{};
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &information, sizeof information) == 0) {
    return false;
  }
  attributes = information.FileAttributes;
  return true;
}

bool ReadOnly(const std::string& path) {
  // The attributes of what a link leads to, as the replace would meet them. Those of
  // the name are that already unless the name is a reparse point (a link): looked up
  // by name, they need no handle, which every Disconnect would otherwise open.
  const std::wstring wide = WidePath(path);
  const DWORD named = GetFileAttributesW(wide.c_str());
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (named & FILE_ATTRIBUTE_READONLY) != 0;
  }
  const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_READONLY) != 0;
  }
  DWORD attributes = 0;
  const bool readOnly =
      AttributesOf(file, attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  CloseHandle(file);
  return readOnly;
}

bool Remove(const std::string& path) {
  // Deleting by name deletes what a link leads to where the link is not seen as one
  // (a Unix link under Wine looks like the file it points to). So the name is opened
  // without following a link, and deleted through that handle only when the handle
  // is the name itself and no directory.
  const std::wstring wide = WidePath(path);
  const HANDLE file =
      CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  DWORD attributes = 0;
  bool removed = AttributesOf(file, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                 SamePath(FinalPathOf(file), FullPathOf(wide));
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
  const DWORD modelAttributes = GetFileAttributesW(WidePath(model).c_str());
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (modelAttributes != INVALID_FILE_ATTRIBUTES &&
      (modelAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (modelAttributes & kKeptAttributes) != 0) {
    attributes = modelAttributes & kKeptAttributes;
  }
  // CREATE_NEW fails on any existing name, a link included, and so never follows one.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  attributes, nullptr);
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
  return MoveFileExW(WidePath(source).c_str(), WidePath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, and Windows
// offers no handle on a directory to flush.
bool FlushDirectoryOf(const std::string& /*path*/) { return true; }

constexpr FileSystemCalls kSystemCalls{
    &Resolve, &OpenForReading, &Read,  &ReadOnly, &Remove,          &Create,
    &Write,   &Flush,          &Close, &Replace,  &FlushDirectoryOf};

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

}  // namespace pinwatch
