// Whole-file reading and atomic replacement of a small text file (the settings
// file), through the file system seam's active table (ActiveFileSystemCalls). Paths
// are as the seam takes them.
//
// Errors are values: nothing throws but allocation. Two writers of the same file at
// once each use a temporary file of their own; the later replace wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "settings/file_system.h"

namespace pinwatch {

enum class ReadResult { kRead, kMissing, kTooLarge, kNotRegular, kFailed };

// Reads the whole file at `path` into `content`. kMissing (content empty) when no
// file exists there, kTooLarge (content empty) when it holds more than `limit`
// bytes, of which no more than `limit` + 1 are read, kNotRegular when a directory,
// FIFO, device or the like stands there (it is never opened so that it could block),
// kFailed when a file exists but cannot be read (no permission, an I/O error). A
// file that another program holds without sharing is tried again for a short while
// (about 200 ms) before that counts as kFailed. A read that fails part-way is
// kFailed (content empty), never the end of the file. For kRead, `identity` (when
// given) is set to the identity of the file that was read, links followed; a file
// whose identity the system does not tell is kFailed then.
ReadResult ReadTextFile(const std::string& path, std::string& content,
                        std::size_t limit = std::numeric_limits<std::size_t>::max(),
                        FileIdentity* identity = nullptr);

// The temporary file number `unique` that WriteTextFileAtomically would fill for
// `target`: a name in the target's folder that no user's file has ("~pw" and twelve
// hex digits, ".tmp"), no longer than 19 characters whatever the target's name.
std::string TemporaryPathFor(const std::string& target, std::uint64_t unique);

// Writes `content` to the file at `path` so that the file holds either its old or
// its new content, also after a crash or a power cut: the new content goes into a
// temporary file of a new name, created exclusively beside the file it replaces
// (never opening or removing anything that stands at a name already) with the old
// file's permissions, is flushed to the disk, and then replaces the file in one step;
// the directory is flushed after. When `path` is a link, the file it points to is
// replaced (through a temporary file in that file's folder, since a replace in one
// step works within one file system only) and the link stays. On any failure the
// file is left as it was, the temporary file this call created is removed (nothing
// else ever is), and the result is false; so it is when an allocation throws part-way.
// After a replace, the temporary files of the naming below that a save killed before
// its end left in that folder are removed: regular files only, not written for a
// minute (a save still running elsewhere keeps its own), and nothing else.
// On success `identity` (when given) is set to the identity of the new file, or is
// left as it was when the system does not tell it.
bool WriteTextFileAtomically(const std::string& path, std::string_view content,
                             FileIdentity* identity = nullptr);

// True when `name` (no folder) is a temporary file name that WriteTextFileAtomically
// makes: "~pw", twelve lower-case hex digits, ".tmp".
bool IsOwnTemporaryName(std::string_view name);

}  // namespace pinwatch
