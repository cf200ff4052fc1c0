// Whole-file reading and atomic replacement of a small text file (the settings
// file). Paths are narrow strings in the system's own encoding, as the module path
// comes.
//
// Errors are values: nothing throws but allocation. Not thread-safe for one path:
// two writers of the same file at once share its temporary name (the second one
// fails rather than write into the first one's file).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "settings/file_system.h"

namespace pinwatch {

enum class ReadResult { kRead, kMissing, kTooLarge, kFailed };

// Reads the whole file at `path` into `content`. kMissing (content empty) when no
// file exists there, kTooLarge (content empty) when it holds more than `limit`
// bytes, of which no more than `limit` + 1 are read, kFailed when one exists but
// cannot be read (a directory, no permission, an I/O error).
ReadResult ReadTextFile(const std::string& path, std::string& content,
                        std::size_t limit = std::numeric_limits<std::size_t>::max());

// The temporary file that WriteTextFileAtomically fills beside the file it replaces.
std::string TemporaryPathFor(const std::string& path);

// Writes `content` to the file at `path` so that the file holds either its old or
// its new content, also after a crash or a power cut: the new content goes into a
// temporary file beside it, created afresh (a stale one is removed first; a link at
// its name is removed, never followed) with the old file's permissions, is flushed
// to the disk, and then replaces the file in one step; the directory is flushed
// after. When `path` is a link, the file it points to is replaced and the link
// stays. On any failure the file is left as it was, a temporary file this call
// created is removed, and the result is false. `calls` is the file system (tests
// pass one with steps watched or failing).
bool WriteTextFileAtomically(const std::string& path, std::string_view content,
                             const FileSystemCalls& calls = SystemFileCalls());

}  // namespace pinwatch
