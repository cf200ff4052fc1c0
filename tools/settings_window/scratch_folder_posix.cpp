// ScratchFolder over mkdtemp and std::filesystem.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "settings_window/scratch_folder.h"

namespace pinwatch::settings_window {

// Makes the scratch folder with mkdtemp, which picks an unused name and creates the folder in one
// step, and lets std::filesystem copy into it and remove it.
std::unique_ptr<ScratchFolder> ScratchFolder::Create(std::string& error) {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/pinwatch-check-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<ScratchFolder>(new ScratchFolder(name.data()));
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::FilePath(const std::string& name) const { return path_ + "/" + name; }

bool ScratchFolder::CopyIn(const std::string& source, const std::string& name,
                           std::string& error) const {
  std::error_code failure;
  // Without an overwrite option, copy_file fails when the name is already taken.
  if (!std::filesystem::copy_file(source, FilePath(name), failure)) {
    error = failure.message();
    return false;
  }
  return true;
}

}  // namespace pinwatch::settings_window
