// Whole-file reading over the C library's file functions, which take the narrow path
// as the system spells it on both platforms; atomic replacement over the file
// system seam.
#include "settings/text_file.h"

#include <cerrno>
#include <cstdio>

namespace pinwatch {
namespace {

// Closes the file on every way out of a scope.
class FileCloser {
 public:
  explicit FileCloser(std::FILE* file) : file_(file) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }

 private:
  std::FILE* file_;
};

}  // namespace

ReadResult ReadTextFile(const std::string& path, std::string& content, std::size_t limit) {
  content.clear();
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  }
  FileCloser closer(file);
  char buffer[16384];
  for (;;) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    content.append(buffer, count);
    if (content.size() > limit) {
      // Stop here: a file too large is never held whole.
      content.clear();
      content.shrink_to_fit();
      return ReadResult::kTooLarge;
    }
    if (count < sizeof buffer) {
      break;
    }
  }
  if (std::ferror(file) != 0) {
    content.clear();
    return ReadResult::kFailed;
  }
  return ReadResult::kRead;
}

std::string TemporaryPathFor(const std::string& path) { return path + ".tmp"; }

bool WriteTextFileAtomically(const std::string& path, std::string_view content,
                             const FileSystemCalls& calls) {
  // A link is the user's way to keep the file elsewhere: replace what it points to.
  const std::string target = calls.resolve(path);
  if (target.empty()) {
    return false;
  }
  const std::string temporary = TemporaryPathFor(target);
  if (!calls.remove(temporary)) {
    return false;  // something we may not remove stands there: leave it be
  }
  const FileHandle file = calls.create(temporary, target);
  if (file == kNoFile) {
    return false;  // nothing was created, so nothing to remove
  }
  // The content must be on the disk before the replace: after a power cut the
  // file system may otherwise show the new name with no data behind it.
  const bool written = calls.write(file, content.data(), content.size()) && calls.flush(file);
  const bool closed = calls.close(file);
  if (!written || !closed || !calls.replace(temporary, target)) {
    calls.remove(temporary);
    return false;
  }
  // The new content is in place whatever this says; it only decides how soon the
  // replace itself is durable.
  calls.flushDirectoryOf(target);
  return true;
}

}  // namespace pinwatch
