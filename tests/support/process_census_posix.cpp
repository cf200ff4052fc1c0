// The process census from /proc/self.
#include <dirent.h>

#include <fstream>

#include "support/process_census.h"

namespace pinwatch::test {
namespace {

// Entries of `directory` other than "." and "..".
int EntriesIn(const char* directory) {
  int count = 0;
  if (DIR* dir = opendir(directory)) {
    while (const dirent* entry = readdir(dir)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
  }
  return count;
}

}  // namespace

int ThreadCount() { return EntriesIn("/proc/self/task"); }

int OpenDescriptors() { return EntriesIn("/proc/self/fd"); }

bool IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace pinwatch::test
