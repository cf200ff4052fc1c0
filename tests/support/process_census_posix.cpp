// The process census from /proc/self.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/process_census.h"

namespace pinwatch::test {
namespace {

// Entries of `directory` other than "." and "..".
int EntriesIn(const char* directory) {
  int count = 0;
  if (DIR* dir = opendir(directory)) {
    while (const dirent* entry = readdir(dir)) {
      // The entries counted here are named by number, so testing the first character drops just
      // "." and "..".
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
  }
  return count;
}

}  // namespace

int ThreadCount() { return EntriesIn("/proc/self/task"); }

int BaselineThreadCount() {
  std::atomic<long> id{0};
  // The kernel's thread id, not std::thread::id, names the entry under /proc/self/task; join()
  // guarantees that it is stored before it is read below.
  std::thread([&id] { id.store(syscall(SYS_gettid)); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(id.load());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // access() fails once the entry is gone; after 5 s the count is taken regardless.
  while (access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ThreadCount();
}

bool IsMapped(const ModuleMark& module) { return IsMapped(module.path); }

// Includes the descriptor that opendir holds while the directory is read, which cancels out when
// two counts are compared.
int OpenDescriptors() { return EntriesIn("/proc/self/fd"); }

bool IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // A substring search, because the address range, permissions and inode come before the path on
    // each line.
    if (line.find(path) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace pinwatch::test
