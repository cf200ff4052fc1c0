// Whole-file reading and atomic replacement through the file system seam.
#include "settings/text_file.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "base/system.h"

namespace pinwatch {
namespace {

// A file held by another program (a virus scanner, an editor saving) is usually free
// again within milliseconds; the host's Connect must not wait long for it either.
constexpr int kBusyTries = 10;
constexpr int kBusyPauseMs = 20;

// A save is done in milliseconds: a temporary file of its naming that nobody wrote
// for a minute belongs to no save still running (another host's plugin saving into
// the same folder among them), and is a killed save's leftover.
constexpr int kStaleAfterSeconds = 60;

// Temporary names tried before a save gives up: each is new, so only a name another
// program took in the same moment makes one fail.
constexpr int kTemporaryNameTries = 4;

// Closes the file on every way out of a scope.
class FileCloser {
 public:
  FileCloser(const FileSystemCalls& calls, FileHandle file) : calls_(calls), file_(file) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { calls_.close(file_); }

 private:
  const FileSystemCalls& calls_;
  FileHandle file_;
};

// The folder part of `path`, its last separator included; empty for a bare name.
std::string FolderOf(const std::string& path) {
  // Windows takes '/' as well as its own '\\'; on POSIX both are the slash.
  const char separators[] = {kPathSeparator, '/', '\0'};
  const std::size_t cut = path.find_last_of(separators);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A number that no other save of this process, nor of another one, is likely to pick.
std::uint64_t NewTemporaryNumber() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed ^ (now * 0x9E3779B97F4A7C15u) ^ (++counter << 40);
}

// Removes the regular files of the save's own temporary naming from the folder of
// `target`: what a save killed before its end left there. A look costs a folder
// search, so only a save that writes makes it. Throws nothing, as it runs after the
// replace: without memory to look, the next save looks again.
void RemoveStaleTemporariesBeside(const std::string& target) noexcept try {
  const FileSystemCalls& calls = ActiveFileSystemCalls();
  const std::string folder = FolderOf(target);
  std::vector<std::string> names;
  calls.listFiles(folder, "~pw", kStaleAfterSeconds, names);
  for (const std::string& name : names) {
    if (IsOwnTemporaryName(name)) {
      calls.remove(folder + name);
    }
  }
} catch (...) {
}

// A temporary file of a save: closed, and removed unless it has replaced its target,
// on every way out of the save, an exception included.
class TemporaryFile {
 public:
  TemporaryFile(const FileSystemCalls& calls, std::string path, FileHandle file)
      : calls_(calls), path_(std::move(path)), file_(file) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    Close();
    // This save's own file. A removal that failed for want of memory gets a second
    // try; one that fails again is left to the next save's look for leftovers.
    if (!placed_ && !calls_.remove(path_)) {
      calls_.remove(path_);
    }
  }

  FileHandle file() const { return file_; }
  const std::string& path() const { return path_; }
  bool Close() {
    const FileHandle file = file_;
    file_ = kNoFile;
    return file == kNoFile || calls_.close(file);
  }
  // The file now stands at its target's name: nothing left to remove.
  void Placed() { placed_ = true; }

 private:
  const FileSystemCalls& calls_;
  const std::string path_;
  FileHandle file_;
  bool placed_ = false;
};

}  // namespace

ReadResult ReadTextFile(const std::string& path, std::string& content, std::size_t limit,
                        FileIdentity* identity) {
  const FileSystemCalls& calls = ActiveFileSystemCalls();
  content.clear();
  FileHandle file = kNoFile;
  OpenResult opened = calls.openForReading(path, file);
  for (int tries = 1; opened == OpenResult::kBusy && tries < kBusyTries; ++tries) {
    PauseMilliseconds(kBusyPauseMs);
    opened = calls.openForReading(path, file);
  }
  switch (opened) {
    case OpenResult::kOpened:
      break;
    case OpenResult::kMissing:
      return ReadResult::kMissing;
    case OpenResult::kNotRegular:
      return ReadResult::kNotRegular;
    case OpenResult::kBusy:
    case OpenResult::kFailed:
      return ReadResult::kFailed;
  }
  FileCloser closer(calls, file);
  if (identity != nullptr && !calls.identify(file, *identity)) {
    return ReadResult::kFailed;
  }
  char buffer[16384];
  for (;;) {
    std::size_t count = 0;
    if (!calls.read(file, buffer, sizeof buffer, count)) {
      // A disk or share that fails part-way: what came so far is not the file.
      content.clear();
      return ReadResult::kFailed;
    }
    if (count == 0) {
      return ReadResult::kRead;
    }
    content.append(buffer, count);
    if (content.size() > limit) {
      // Stop here: a file too large is never held whole.
      content.clear();
      content.shrink_to_fit();
      return ReadResult::kTooLarge;
    }
  }
}

std::string TemporaryPathFor(const std::string& target, std::uint64_t unique) {
  // The digits written out here: snprintf would bring the Windows build the
  // compiler runtime's C99 formatter, a tenth of the module's size.
  std::string name = "~pw";
  for (int shift = 44; shift >= 0; shift -= 4) {
    name += "0123456789abcdef"[(unique >> shift) & 0xFu];
  }
  name += ".tmp";
  return FolderOf(target) + name;
}

bool WriteTextFileAtomically(const std::string& path, std::string_view content,
                             FileIdentity* identity) {
  const FileSystemCalls& calls = ActiveFileSystemCalls();
  // A link is the user's way to keep the file elsewhere: replace what it points to.
  const std::string target = calls.resolve(path);
  if (target.empty()) {
    return false;
  }
  // Created exclusively: a name that is taken, by a file or a link, is never opened,
  // and so never followed, written or removed.
  std::optional<TemporaryFile> temporary;
  for (int tries = 0; !temporary && tries < kTemporaryNameTries; ++tries) {
    std::string name = TemporaryPathFor(target, NewTemporaryNumber());
    const FileHandle file = calls.create(name, target);
    if (file != kNoFile) {
      temporary.emplace(calls, std::move(name), file);
    }
  }
  if (!temporary) {
    return false;  // nothing was created, so nothing to remove
  }
  // The content must be on the disk before the replace: after a power cut the
  // file system may otherwise show the new name with no data behind it.
  const bool written = calls.write(temporary->file(), content.data(), content.size()) &&
                       calls.flush(temporary->file());
  FileIdentity created;
  const bool identified = calls.identify(temporary->file(), created);
  const bool closed = temporary->Close();
  if (!written || !closed || !calls.replace(temporary->path(), target)) {
    return false;  // the temporary file is removed on the way out
  }
  temporary->Placed();
  if (identity != nullptr && identified) {
    *identity = created;
  }
  // The new content is in place whatever this says; it only decides how soon the
  // replace itself is durable.
  calls.flushDirectoryOf(target);
  RemoveStaleTemporariesBeside(target);
  return true;
}

bool IsOwnTemporaryName(std::string_view name) {
  constexpr std::size_t kDigits = 12;
  if (name.size() != 3 + kDigits + 4 || name.substr(0, 3) != "~pw" ||
      name.substr(3 + kDigits) != ".tmp") {
    return false;
  }
  for (const char c : name.substr(3, kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace pinwatch
