// The log channel: line building and delivery to the host's log callback.
#include "base/log.h"

#include <cstring>

#include "base/format.h"
#include "base/host_callbacks.h"
#include "base/module_paths.h"

namespace pinwatch {
namespace {

// Filled once by the CLog constructor, read-only afterwards. The module asks for it
// before it builds its other objects, so that it is destroyed after them: the
// polling thread may log until the plugin's destruction has ended it. (Leaving it
// undestroyed would leak it at every unload.)
std::string& MutablePrefix() {
  static std::string prefix;
  return prefix;
}

}  // namespace

const std::string& LogPrefix() { return MutablePrefix(); }

CLog::CLog() { MutablePrefix() = "<" + ExtractFileName(modulePath()) + "> "; }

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
