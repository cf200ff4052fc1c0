// The settings file system seam on POSIX systems (the native build).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

bool Remove(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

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

bool FlushDirectoryOf(const std::string& path) {
  const int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool flushed = fsync(fd) == 0;
  close(fd);
  return flushed;
}

constexpr FileSystemCalls kSystemCalls{&Resolve, &Remove, &Create,  &Write,
                                       &Flush,   &Close,  &Replace, &FlushDirectoryOf};

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

}  // namespace pinwatch
