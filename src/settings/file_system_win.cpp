// The settings file system seam on Windows: every call through the wide functions,
// so that a path of any characters and length reaches its own file.
#include <windows.h>

#include <string_view>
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

// Closes a handle on every way out of a scope, an allocation that throws included.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Gives the handle up to the caller, who closes it.
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

class ScopedSearch {
 public:
  explicit ScopedSearch(HANDLE search) : search_(search) {}
  ScopedSearch(const ScopedSearch&) = delete;
  ScopedSearch& operator=(const ScopedSearch&) = delete;
  ~ScopedSearch() {
    if (search_ != INVALID_HANDLE_VALUE) {
      FindClose(search_);
    }
  }

 private:
  HANDLE search_;
};

// The system's wide path without the long-path prefix it may come with
// (\\?\C:\dir\file, \\?\UNC\server\share), as a view into the same characters:
// taking it needs no memory.
std::wstring_view WithoutLongPathPrefix(wchar_t* path, std::size_t length) {
  const std::wstring_view whole(path, length);
  if (whole.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    path[6] = L'\\';  // \\?\UN | C\server: the C becomes the second backslash
    return whole.substr(6);
  }
  if (whole.compare(0, 4, L"\\\\?\\") == 0) {
    return whole.substr(4);
  }
  return whole;
}

// The path the system gives for an open file, prefix removed, as a view into
// `buffer` (grown when the path needs more room); empty when it gives none.
std::wstring_view FinalPathOf(HANDLE file, std::vector<wchar_t>& buffer) {
  if (buffer.size() < MAX_PATH + 1) {
    buffer.resize(MAX_PATH + 1);
  }
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return std::wstring_view();
    }
    if (length < buffer.size()) {
      return WithoutLongPathPrefix(buffer.data(), length);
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
    return std::wstring(WithoutLongPathPrefix(full.data(), length));
  }
  return std::wstring(WithoutLongPathPrefix(longPath.data(), longLength));
}

bool SamePath(std::wstring_view a, std::wstring_view b) {
  return !a.empty() && a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Every call below catches what the conversions of its paths throw (no memory) and
// reports it as its failure; what it opened is closed by the scope guards.

std::string Resolve(const std::string& path) try {
  // Opening follows every link; the system then names the file it reached.
  const ScopedHandle file(CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    return path;
  }
  std::vector<wchar_t> buffer;
  const std::string final = Utf8FromWide(std::wstring(FinalPathOf(file.get(), buffer)));
  return final.empty() ? path : final;
} catch (...) {
  return std::string();
}

OpenResult OpenForReading(const std::string& path, FileHandle& file) try {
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
} catch (...) {
  return OpenResult::kFailed;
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

// The volume part of a final path: C: of \\?\C:\dir\file, or \\?\UNC\server\share
// for a share.
std::wstring_view VolumeOf(std::wstring_view finalPath) {
  const bool share = finalPath.compare(0, 8, L"\\\\?\\UNC\\") == 0;
  std::size_t end = 0;
  for (int parts = share ? 5 : 3; parts > 0 && end != std::wstring_view::npos; --parts) {
    end = finalPath.find(L'\\', end + 1);
  }
  return finalPath.substr(0, end);
}

bool Identify(FileHandle file, FileIdentity& identity) {
  // The file ID of the volume (NTFS's file reference, the inode under Wine), asked
  // of the system directly: the records of GetFileInformationByHandle(Ex) also ask
  // for the volume's serial number, half a millisecond under Wine in every Connect
  // and Disconnect. The volume is told by its drive's (or share's) name instead.
  using QueryInformationFile = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, ULONG);
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  constexpr ULONG kFileInternalInformation = 6;
  struct {
    void* status;
    ULONG_PTR information;
  } ioStatus{};
  LARGE_INTEGER index{};
  if (query == nullptr ||
      query(ToHandle(file), &ioStatus, &index, sizeof index, kFileInternalInformation) != 0) {
    return false;
  }
  // Room for the path on the stack: no allocation. A longer path names its volume by
  // no name, the same at every call for the same file. The drive's name, not the
  // device's: the system answers that one four times as fast under Wine.
  wchar_t path[1024];
  const DWORD length =
      GetFinalPathNameByHandleW(ToHandle(file), path, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  std::uint64_t volume = 0xCBF29CE484222325u;  // FNV-1a over the volume's name
  if (length > 0 && length < 1024) {
    for (const wchar_t c : VolumeOf(std::wstring_view(path, length))) {
      volume = (volume ^ static_cast<std::uint16_t>(c)) * 0x100000001B3u;
    }
  }
  identity.volume = volume;
  identity.file = static_cast<std::uint64_t>(index.QuadPart);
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

bool ReadOnly(const std::string& path) try {
  // The attributes of what a link leads to, as the replace would meet them. Those of
  // the name are that already unless the name is a reparse point (a link): looked up
  // by name, they need no handle, which every Disconnect would otherwise open.
  const std::wstring wide = WidePath(path);
  const DWORD named = GetFileAttributesW(wide.c_str());
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (named & FILE_ATTRIBUTE_READONLY) != 0;
  }
  const ScopedHandle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    return named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_READONLY) != 0;
  }
  DWORD attributes = 0;
  return AttributesOf(file.get(), attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
} catch (...) {
  return true;  // not known to be writable: left alone
}

bool Remove(const std::string& path) try {
  // Deleting by name deletes what a link leads to where the link is not seen as one
  // (a Unix link under Wine looks like the file it points to). So the name is opened
  // without following a link, and deleted through that handle only when the handle
  // is the name itself and no directory. What needs memory is had before the handle
  // is opened.
  const std::wstring wide = WidePath(path);
  const std::wstring full = FullPathOf(wide);
  std::vector<wchar_t> buffer(full.size() + MAX_PATH + 1);
  const ScopedHandle file(CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr));
  if (!file.valid()) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  DWORD attributes = 0;
  bool removed = AttributesOf(file.get(), attributes) &&
                 (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                 SamePath(FinalPathOf(file.get(), buffer), full);
  if (removed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    removed = SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                         sizeof disposition) != 0;
  }
  return removed;
} catch (...) {
  return false;
}

// A file time as a count of 100 ns steps.
std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void ListFiles(const std::string& folder, const std::string& prefix, int idleSeconds,
               std::vector<std::string>& names) try {
  names.clear();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t latest = Ticks(now) - static_cast<std::uint64_t>(idleSeconds) * 10000000u;
  const std::wstring pattern = WidePath(folder + prefix + "*");
  if (pattern.empty()) {
    return;
  }
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  const ScopedSearch closer(search);
  constexpr DWORD kNoPlainFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    if ((entry.dwFileAttributes & kNoPlainFile) == 0 && Ticks(entry.ftLastWriteTime) <= latest) {
      names.push_back(Utf8FromWide(entry.cFileName));
    }
  } while (FindNextFileW(search, &entry) != 0);
} catch (...) {
  names.clear();
}

FileHandle Create(const std::string& path, const std::string& model) try {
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
} catch (...) {
  return kNoFile;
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

bool Replace(const std::string& source, const std::string& target) try {
  return MoveFileExW(WidePath(source).c_str(), WidePath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
} catch (...) {
  return false;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, and Windows
// offers no handle on a directory to flush.
bool FlushDirectoryOf(const std::string& /*path*/) { return true; }

constexpr FileSystemCalls kSystemCalls{
    &Resolve, &OpenForReading, &Read,  &Identify, &ReadOnly, &Remove,          &ListFiles,
    &Create,  &Write,          &Flush, &Close,    &Replace,  &FlushDirectoryOf};

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

}  // namespace pinwatch
