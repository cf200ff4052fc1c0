// Whole-file reading and atomic replacement of a small text file (the settings
// file). Paths are narrow strings in the system's own encoding, as the module path
// comes.
//
// Errors are values: nothing throws but allocation. Not thread-safe for one path:
// two writers of the same file at once share its temporary name.
#pragma once

#include <string>
#include <string_view>

#include "base/system.h"

namespace pinwatch {

enum class ReadResult { kRead, kMissing, kFailed };

// Reads the whole file at `path` into `content`. kMissing (content empty) when no
// file exists there, kFailed when one exists but cannot be read (a directory, no
// permission, an I/O error).
ReadResult ReadTextFile(const std::string& path, std::string& content);

// The temporary file that WriteTextFileAtomically fills beside `path`.
std::string TemporaryPathFor(const std::string& path);

// The step that puts the filled temporary file in place of the target.
using ReplaceFunction = bool (*)(const std::string& source, const std::string& target);

// Writes `content` to TemporaryPathFor(path), then puts it in place of `path` with
// `replace` (tests pass a failing one). On any failure the file at `path` is left as
// it was, a temporary file this call created is removed, and the result is false.
bool WriteTextFileAtomically(const std::string& path, std::string_view content,
                             ReplaceFunction replace = &ReplaceFileAtomically);

}  // namespace pinwatch
