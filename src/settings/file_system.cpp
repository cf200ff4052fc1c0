// The table of file system calls that reading and saving the settings file go
// through.
#include "settings/file_system.h"

namespace pinwatch {

FileSystemCalls& ActiveFileSystemCalls() {
  static FileSystemCalls calls = SystemFileCalls();
  return calls;
}

}  // namespace pinwatch
