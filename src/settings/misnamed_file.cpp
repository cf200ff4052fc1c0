// Choosing the file a user most likely meant as the settings file.
#include "settings/misnamed_file.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace pinwatch {
namespace {

bool EndsInTxt(const std::string& name) {
  if (name.size() < 4) {
    return false;
  }
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return end == ".txt";
}

}  // namespace

std::string MostLikelyMeant(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  const auto text = std::find_if(names.begin(), names.end(), &EndsInTxt);
  if (text != names.end()) {
    return std::move(*text);
  }
  return names.empty() ? std::string() : std::move(names.front());
}

std::string MisnamedSettingsFile(const std::string& path) {
  return MostLikelyMeant(FilesNamedAfter(path));
}

}  // namespace pinwatch
