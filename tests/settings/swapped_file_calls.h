// Puts a test's table of file system calls in place of the active one for a scope,
// and the table that was active back at its end. Only while no other thread reads or
// writes a settings file.
#pragma once

#include "settings/file_system.h"

namespace pinwatch::test {

class SwappedFileCalls {
 public:
  explicit SwappedFileCalls(const FileSystemCalls& calls) : saved_(ActiveFileSystemCalls()) {
    ActiveFileSystemCalls() = calls;
  }
  SwappedFileCalls(const SwappedFileCalls&) = delete;
  SwappedFileCalls& operator=(const SwappedFileCalls&) = delete;
  ~SwappedFileCalls() { ActiveFileSystemCalls() = saved_; }

 private:
  const FileSystemCalls saved_;
};

}  // namespace pinwatch::test
