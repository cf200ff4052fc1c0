// The open file descriptors of this process, counted in /proc/self/fd.
#include <dirent.h>

#include "open_handles.h"

namespace pinwatch::test {

long OpenHandleCount() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) {
    return -1;
  }
  long count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(directory);
  return count - 1;  // the descriptor of the listing itself
}

}  // namespace pinwatch::test
