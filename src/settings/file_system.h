// The settings layer's seam to the file system: the few calls that reading the
// settings file without blocking and replacing it safely need, reached through one
// table (ActiveFileSystemCalls) that tests can swap to watch or fail single steps.
// One implementation per platform (file_system_posix.cpp, file_system_win.cpp).
//
// Paths are narrow strings: the bytes the file system knows natively, UTF-8 on
// Windows (where every call goes through the wide functions, with the long-path
// prefix where a path needs it). Every call reports failure as its result (false,
// kNoFile, an empty path) and throws nothing; the calls may be used from any thread,
// for different files at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pinwatch {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// How an open for reading ended.
enum class OpenResult {
  kOpened,
  kMissing,     // nothing at the name
  kBusy,        // another program holds the file without sharing it (Windows)
  kNotRegular,  // a directory, FIFO, device or socket: never opened so that it blocks
  kFailed,      // no permission, an I/O error
};

// Which file an open file is, whatever name led to it: the device and inode on POSIX,
// the volume's serial number and the file ID on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }

struct FileSystemCalls {
  // The file that `path` stands for once links are followed: `path` itself when it
  // is no link or names nothing yet. Empty when the links cannot be followed (a
  // loop).
  std::string (*resolve)(const std::string& path);
  // Opens the regular file at `path` for reading; `file` is set for kOpened only.
  // Returns at once whatever stands at the name.
  OpenResult (*openForReading)(const std::string& path, FileHandle& file);
  // Reads up to `size` bytes; `count` 0 at the end of the file. False on an error.
  bool (*read)(FileHandle file, char* data, std::size_t size, std::size_t& count);
  // The identity of the open file. False when the system does not tell it.
  bool (*identify)(FileHandle file, FileIdentity& identity);
  // True when the file at `path` (links followed) is not to be written: marked
  // read-only (FILE_ATTRIBUTE_READONLY on Windows, no write bit for the owner in its
  // POSIX mode, a mark that holds for an administrator or root too), or, on POSIX,
  // not writable for this process's effective user (a file of another owner).
  bool (*readOnly)(const std::string& path);
  // Removes the file or link at `path`, never what a link points to and never a
  // directory. True when nothing is left at the name.
  bool (*remove)(const std::string& path);
  // The names of the regular files (no links, directories or others) in `folder`
  // (with its last separator, or empty for the current folder) whose names start
  // with `prefix` and that were last written `idleSeconds` ago or longer; `names` is
  // empty on a failure.
  void (*listFiles)(const std::string& folder, const std::string& prefix, int idleSeconds,
                    std::vector<std::string>& names);
  // Creates a new file at `path` for writing. Fails when anything stands at the
  // name, a link included, which is never followed. The file takes the permissions
  // of the existing file `model` (POSIX mode bits; Windows hidden, system and
  // archive attributes) or the system's defaults when there is none.
  FileHandle (*create)(const std::string& path, const std::string& model);
  bool (*write)(FileHandle file, const char* data, std::size_t size);
  // Returns once the written bytes are on the disk, not only in the system's cache.
  bool (*flush)(FileHandle file);
  bool (*close)(FileHandle file);
  // Puts `source` in place of `target` in one step, so that a reader sees either
  // the old or the new file, never a mix. Both lie in the same directory.
  bool (*replace)(const std::string& source, const std::string& target);
  // Returns once the directory entries of the directory holding `path` are on the
  // disk, so that a replace survives a power cut.
  bool (*flushDirectoryOf)(const std::string& path);
};

// This platform's calls: what the active table holds until a test swaps an entry,
// and what a test's replacement calls on to.
const FileSystemCalls& SystemFileCalls();

// The table every read and write of the settings file calls through. Thread use:
// swap entries only while no Load or Save runs (tests, around the calls they
// watch), and put the table back afterwards.
FileSystemCalls& ActiveFileSystemCalls();

}  // namespace pinwatch
