// Path operations on the module file path.
#include "base/module_paths.h"

#include <algorithm>

namespace pinwatch {

std::string ExtractFileName(const std::string& path, char separator) {
  const std::size_t slash = path.rfind(separator);
  if (slash == std::string::npos) {
    // A bare name such as "plugin.so" yields an empty string here, so the log prefix built from it
    // becomes "<> ".
    return std::string();
  }
  return path.substr(slash + 1);
}

std::string ExtractBaseName(const std::string& path, char separator) {
  const std::string name = ExtractFileName(path, separator);
  const std::size_t dot = name.rfind('.');
  // Only the last full stop counts: "a.b.dll" gives "a.b", and ".dll" gives an empty name.
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ReplaceExtension(const std::string& path, const std::string& ext, char separator) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    return std::string();
  }
  const std::size_t slash = path.rfind(separator);
  // In "/opt/v1.2/plugin" the last full stop is at 7 and the last separator at 9, so cutting at
  // the full stop would lose the file name.
  if (slash != std::string::npos && slash > dot) {
    return std::string();
  }
  return path.substr(0, dot) + ext;
}

ModulePathReading ModulePathFromQuery(const char* buffer, std::size_t returned,
                                      std::size_t capacity) {
  ModulePathReading reading;
  // With a capacity of 261, a return of 260 is whole; 261 is cut and keeps 260 characters.
  const bool cut = returned >= capacity;
  const std::size_t kept = cut ? (capacity > 0 ? capacity - 1 : 0) : returned;
  reading.path.assign(buffer, std::find(buffer, buffer + kept, '\0'));
  // "\\?\" opens a path given to the system in its long form; it names no file.
  const std::string longPathPrefix = "\\\\?\\";
  // The search for '?' starts after the prefix, whose own '?' at index 2 would otherwise mark
  // every long-form path as not whole.
  const std::size_t namesFrom = reading.path.compare(0, longPathPrefix.size(), longPathPrefix) == 0
                                    ? longPathPrefix.size()
                                    : 0;
  reading.whole =
      !cut && !reading.path.empty() && reading.path.find('?', namesFrom) == std::string::npos;
  return reading;
}

}  // namespace pinwatch
