// Path operations on the module file path.
#include "base/module_paths.h"

namespace pinwatch {

std::string ExtractFileName(const std::string& path, char separator) {
  const std::size_t slash = path.rfind(separator);
  if (slash == std::string::npos) {
    return std::string();
  }
  return path.substr(slash + 1);
}

std::string ExtractBaseName(const std::string& path, char separator) {
  const std::string name = ExtractFileName(path, separator);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ReplaceExtension(const std::string& path, const std::string& ext, char separator) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    return std::string();
  }
  const std::size_t slash = path.rfind(separator);
  if (slash != std::string::npos && slash > dot) {
    return std::string();
  }
  return path.substr(0, dot) + ext;
}

}  // namespace pinwatch
