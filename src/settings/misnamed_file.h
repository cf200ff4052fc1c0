// When the settings file is missing, the file the user most likely meant instead:
// one beside it under the settings file's name with a further extension, as Notepad
// saves "Pinwatch.cfg" as "Pinwatch.cfg.txt". Reading the folder is platform code
// (misnamed_file_posix.cpp, misnamed_file_win.cpp); choosing among its names is not.
//
// Thread use: any thread. Errors: a folder that cannot be read has no such file;
// only allocation throws.
#pragma once

#include <string>
#include <vector>

namespace pinwatch {

// The names of the regular files in the folder of `path` that begin with the file
// name of `path` and a dot ("Pinwatch.cfg.txt" for ".../Pinwatch.cfg"), in the
// folder's own spelling (on Windows UTF-8, the name matched without regard to case,
// as the system does). In no particular order; empty when the folder cannot be read.
std::vector<std::string> FilesNamedAfter(const std::string& path);

// The one of `names` to point out: a ".txt" one first, as the usual editor's doing;
// otherwise the first in byte order. Empty when `names` is.
std::string MostLikelyMeant(std::vector<std::string> names);

// MostLikelyMeant(FilesNamedAfter(path)).
std::string MisnamedSettingsFile(const std::string& path);

}  // namespace pinwatch
