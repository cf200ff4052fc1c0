// Path operations on the module's own file path, from which the log prefix, the
// host variable names and the settings file are derived. Pure functions over text;
// `separator` defaults to this platform's, and tests pass '\\' to check the Windows
// rules on every build.
#pragma once

#include <string>

#include "base/system.h"

namespace pinwatch {

// The part after the last separator; empty when there is none.
std::string ExtractFileName(const std::string& path, char separator = kPathSeparator);

// The file name without its last extension; empty when the path has no separator.
std::string ExtractBaseName(const std::string& path, char separator = kPathSeparator);

// The path with its last extension replaced by `ext` (which includes its full stop).
// Empty when the path has no full stop, or when its last full stop belongs to a
// directory name.
std::string ReplaceExtension(const std::string& path, const std::string& ext,
                             char separator = kPathSeparator);

}  // namespace pinwatch
