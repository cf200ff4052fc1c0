// TempDir: per-test scratch directories and byte-exact file helpers.
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pinwatch {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    // `std::hex` stays in force for all three numbers. The shared counter keeps names apart within
    // one process even when the clock reading repeats.
    name << "pinwatch-settings-" << std::hex << entropy() << '-' << now << '-' << counter++;
    std::filesystem::path candidate = std::filesystem::temp_directory_path() / name.str();
    // False means the name already exists, so the loop tries another and never adopts a directory
    // it did not create. Other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      directory_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return (directory_ / name).string(); }

std::string TempDir::Utf8Path(const std::string& name) const {
  return (directory_ / std::filesystem::u8path(name)).u8string();
}

std::vector<std::string> TemporaryFilesBeside(const std::string& path) {
  std::vector<std::string> found;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
  // A folder that cannot be opened yields the end iterator, so the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().u8string();
    // 19 is 3 for "~pw", 12 characters left unchecked, and 4 for ".tmp". The size test comes
    // first, so `name.size() - 4` cannot wrap.
    if (name.size() == 19 && name.compare(0, 3, "~pw") == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      found.push_back(name);
    }
  }
  return found;
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return "<unreadable>";
  }
  // An empty file gives "", distinct from the marker above.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps "\n" from becoming "\r\n" on Windows.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace pinwatch
