// The log channel: line building and delivery to the host's log callback.
#include "base/log.h"

#include <cstring>
#include <new>

#include "base/format.h"
#include "base/host_callbacks.h"
#include "base/module_paths.h"

namespace pinwatch {
namespace {

// Filled once by the CLog constructor, read-only afterwards. The static teardown
// never destroys it: an unload that has to pin the module leaves a polling thread or
// another host thread's export running, which still logs with it. A clean unload
// gives its memory back through ReleaseLogPrefix instead.
std::string& MutablePrefix() {
  alignas(std::string) static unsigned char storage[sizeof(std::string)];
  static std::string* const prefix = new (storage) std::string();
  return *prefix;
}

}  // namespace

const std::string& LogPrefix() { return MutablePrefix(); }

void ReleaseLogPrefix() { std::string().swap(MutablePrefix()); }

CLog::CLog() { MutablePrefix() = "<" + ExtractFileName(modulePath(), kPathSeparator) + "> "; }

std::size_t FormatLogLine(char (&line)[kLogLineSize], const std::string& prefix, const char* format,
                          va_list args) {
  // The prefix is a file name, far below the buffer size; clamp anyway so that a
  // pathological one still cannot overrun.
  std::size_t n = prefix.size() < kLogLineSize - 2 ? prefix.size() : kLogLineSize - 2;
  std::memcpy(line, prefix.data(), n);
  line[n] = '\0';
  const std::size_t room = kLogLineSize - n - 2;
  if (room > 0) {
    const int written = FormatTextV(line + n, room, format, args);
    if (written >= 0) {
      n += static_cast<std::size_t>(written);
    } else {
      // A formatter that reports a cut as an error: keep what it wrote.
      n += std::strlen(line + n);
    }
  }
  if (n > kLogLineSize - 2) {
    n = kLogLineSize - 2;
  }
  line[n] = '\n';
  line[n + 1] = '\0';
  return std::strlen(line);
}

void CLog::LogMessage(const char* format, ...) {
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  FormatLogLine(line, LogPrefix(), format, args);
  va_end(args);
  PluginHostCallbacks().LogText(line);
}

}  // namespace pinwatch
