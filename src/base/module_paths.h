// Path operations on the module's own file path, from which the log prefix, the
// host variable names and the settings file are derived. Pure functions over text,
// split at `separator`: the module passes this platform's (kPathSeparator), and
// tests pass '\\' to check the Windows rules on every build.
#pragma once

#include <cstddef>
#include <string>

#include "base/system.h"

namespace pinwatch {

// The part after the last separator; empty when there is none.
std::string ExtractFileName(const std::string& path, char separator);

// The file name without its last extension; empty when the path has no separator.
std::string ExtractBaseName(const std::string& path, char separator);

// The path with its last extension replaced by `ext` (which includes its full stop).
// Empty when the path has no full stop, or when its last full stop belongs to a
// directory name.
std::string ReplaceExtension(const std::string& path, const std::string& ext, char separator);

// Windows asks for the module's file name into a buffer of this many characters
// plus a terminator; a longer path is cut there.
inline constexpr std::size_t kModulePathLimit = 260;

// The module path out of a Windows query that copied it into `buffer`, which holds
// `capacity` characters, and returned `returned`. A query that fills the whole
// buffer has cut the path; some systems then end the buffer in a terminator and
// some do not, so at most capacity - 1 characters are kept. A '?', which no Windows
// file name may hold, stands for a character that the system's code page could not
// show (the "\\?\" of a long-path prefix excepted). A cut path, one with such a
// character, and an empty one are not whole.
ModulePathReading ModulePathFromQuery(const char* buffer, std::size_t returned,
                                      std::size_t capacity);

}  // namespace pinwatch
