// Formatting of the time-stamped output lines.
#include "host/event_lines.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace pinwatch::host {

std::string FormatTimestamp(std::chrono::milliseconds sinceStart) {
  // The remainder of a negative number is negative in C++: -5 ms would print its milliseconds as
  // "-05".
  const long long millis = sinceStart.count() < 0 ? 0 : static_cast<long long>(sinceStart.count());
  char text[40];
  // 12345 ms splits into 12 and 345. The width of 5 is a minimum, so larger second counts are not
  // cut.
  std::snprintf(text, sizeof text, "[%5lld.%03lld]", millis / 1000, millis % 1000);
  return text;
}

// The result points into the caller's text and is valid only as long as that is. Text made only of
// newlines becomes empty.
std::string_view WithoutTrailingNewlines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return text;
}

std::string LogLine(std::chrono::milliseconds sinceStart, std::string_view text) {
  std::string line = FormatTimestamp(sinceStart);
  line += " log: ";
  line += WithoutTrailingNewlines(text);
  return line;
}

std::string SetLine(std::chrono::milliseconds sinceStart, std::string_view name,
                    std::string_view value) {
  std::string line = FormatTimestamp(sinceStart);
  line += " set ";
  line += name;
  line += " = ";
  line += value;
  return line;
}

std::string ClearLine(std::chrono::milliseconds sinceStart, std::string_view name) {
  std::string line = FormatTimestamp(sinceStart);
  line += " clear ";
  line += name;
  return line;
}

std::string NoteLine(std::chrono::milliseconds sinceStart, std::string_view text) {
  std::string line = FormatTimestamp(sinceStart);
  line += ' ';
  line += text;
  return line;
}

std::string FormatAddress(const void* address) {
  char text[32];
  // Goes through an integer because the output of %p differs between C libraries; a null pointer
  // prints as "0x0".
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}

}  // namespace pinwatch::host
