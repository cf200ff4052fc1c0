// The files named after the settings file, on POSIX systems (the native build).
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "settings/misnamed_file.h"

namespace pinwatch {

std::vector<std::string> FilesNamedAfter(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    // stat, not the entry's type: a link to a file counts, a FIFO never is opened.
    struct stat status {};
    if (stat((folder + name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      names.push_back(name);
    }
  }
  closedir(directory);
  return names;
}

}  // namespace pinwatch
