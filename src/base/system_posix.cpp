// The system seam on POSIX systems (the native build).
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/system.h"

namespace pinwatch {

const char kPathSeparator = '/';

ModulePathReading ReadModulePath() {
  // The shared object that holds this very function, not the host executable.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return ModulePathReading{};
  }
  ModulePathReading reading;
  reading.path = info.dli_fname;
  if (!reading.path.empty() && reading.path.front() != '/') {
    // A module loaded by a relative name: make the path absolute against the
    // working directory, so that the settings file lands beside the module.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      reading.path = std::string(cwd) + "/" + reading.path;
    }
  }
  // The loader keeps the whole name, in the bytes the file system knows it by.
  reading.filePath = reading.path;
  reading.whole = !reading.path.empty();
  return reading;
}

std::string PathForDisplay(const std::string& path) { return path; }

std::string modulePath() { return ReadModulePath().path; }

void PauseMilliseconds(int ms) {
  if (ms <= 0) {
    return;
  }
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

ScreenSize PrimaryScreenSize() { return ScreenSize{1920, 1080}; }

int ShowInformationBox(void* /*parentWindow*/, const char* text, const char* caption) {
  PINWATCH_LOG("%s: %s", caption, text);
  return 1;  // IDOK
}

}  // namespace pinwatch
