// The settings file system seam on POSIX systems (the native build).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "settings/file_system.h"

namespace pinwatch {
namespace {

// More links than this in a row are taken for a loop, as the system itself does.
constexpr int kMostLinks = 40;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Resolve(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return current;  // a file, something else, or nothing yet: this is the name
    }
    // Some file systems report no size for links: leave room for a long one then.
    std::vector<char> target(std::max<std::size_t>(static_cast<std::size_t>(status.st_size), 4096) +
                             1);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      return std::string();  // gone or changed while we looked
    }
    const std::string link(target.data(), static_cast<std::size_t>(length));
    current = (!link.empty() && link.front() == '/')
                  ? link
                  : DirectoryOf(current).append("/").append(link);
  }
  return std::string();
}

OpenResult OpenForReading(const std::string& path, FileHandle& file) {
  // Looked at before it is opened: opening a FIFO or a device can block, or do
  // something (a tape rewinds).
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? OpenResult::kMissing : OpenResult::kFailed;
  }
  if (!S_ISREG(status.st_mode)) {
    return OpenResult::kNotRegular;
  }
  // Non-blocking as well, for a FIFO swapped in since: the open returns at once.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? OpenResult::kMissing : OpenResult::kFailed;
  }
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    close(fd);
    return known ? OpenResult::kNotRegular : OpenResult::kFailed;
  }
  file = fd;
  return OpenResult::kOpened;
}

bool Read(FileHandle file, char* data, std::size_t size, std::size_t& count) {
  for (;;) {
    const ssize_t got = read(static_cast<int>(file), data, size);
    if (got >= 0) {
      count = static_cast<std::size_t>(got);
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

bool Identify(FileHandle file, FileIdentity& identity) {
  struct stat status {};
  if (fstat(static_cast<int>(file), &status) != 0) {
    return false;
  }
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

bool ReadOnly(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0) {
    return true;  // the owner's mark, which root would not be stopped by
  }
  // The rights of the user the host runs as: a file of another owner that this user
  // may not write is not replaced either, though the folder would let the rename by.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

bool Remove(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// Closes the directory on every way out.
struct DirectoryCloser {
  DIR* directory;
  ~DirectoryCloser() { closedir(directory); }
};

void ListFiles(const std::string& folder, const std::string& prefix, int idleSeconds,
               std::vector<std::string>& names) {
  const time_t latest = time(nullptr) - idleSeconds;
  names.clear();
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) {
    return;
  }
  const DirectoryCloser closer{directory};
  try {
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      struct stat status {};
      // The name itself, not what a link leads to.
      if (name.compare(0, prefix.size(), prefix) == 0 &&
          fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(status.st_mode) && status.st_mtime <= latest) {
        names.push_back(name);
      }
    }
  } catch (...) {
    names.clear();  // no memory: nothing listed
  }
}

FileHandle Create(const std::string& path, const std::string& model) {
  struct stat status {};
  const bool hasModel = stat(model.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  const mode_t mode = hasModel ? (status.st_mode & 0777) : 0666;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return kNoFile;
  }
  // open() narrows the mode by the umask; the old file's bits are what the user chose.
  if (hasModel && fchmod(fd, mode) != 0) {
    close(fd);
    unlink(path.c_str());
    return kNoFile;
  }
  return fd;
}

bool Write(FileHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(file), data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool Flush(FileHandle file) { return fsync(static_cast<int>(file)) == 0; }

bool Close(FileHandle file) { return close(static_cast<int>(file)) == 0; }

bool Replace(const std::string& source, const std::string& target) {
  return std::rename(source.c_str(), target.c_str()) == 0;
}

bool FlushDirectoryOf(const std::string& path) try {
  const int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool flushed = fsync(fd) == 0;
  close(fd);
  return flushed;
} catch (...) {
  return false;  // no memory for the folder's name
}

constexpr FileSystemCalls kSystemCalls{
    &Resolve, &OpenForReading, &Read,  &Identify, &ReadOnly, &Remove,          &ListFiles,
    &Create,  &Write,          &Flush, &Close,    &Replace,  &FlushDirectoryOf};

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

}  // namespace pinwatch
