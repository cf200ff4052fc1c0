// TempDir: a fresh directory under the system's temporary directory for one test,
// removed with everything in it when the test ends. Works natively and under Wine.
#pragma once

#include <filesystem>
#include <string>

namespace pinwatch {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the directory, as the plugin's narrow strings spell it.
  std::string Path(const std::string& name) const;

 private:
  std::filesystem::path directory_;
};

// The file's bytes, or "<unreadable>" when it cannot be read.
std::string FileBytes(const std::string& path);
// Writes `bytes` to `path` as they are (binary).
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace pinwatch
