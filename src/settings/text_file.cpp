// Whole-file reading and atomic replacement over the C library's file functions,
// which take the narrow path as the system spells it on both platforms.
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
  // Closes now and reports whether buffered data reached the system.
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

bool WriteAll(std::FILE* file, std::string_view content) {
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
    return false;
  }
  return std::fflush(file) == 0;
}

}  // namespace

ReadResult ReadTextFile(const std::string& path, std::string& content) {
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
                             ReplaceFunction replace) {
  if (replace == nullptr) {
    replace = &ReplaceFileAtomically;
  }
  const std::string temporary = TemporaryPathFor(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    return false;  // nothing was created, so nothing to remove
  }
  FileCloser closer(file);
  const bool written = WriteAll(file, content);
  if (!closer.Close() || !written || !replace(temporary, path)) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace pinwatch
