// TempDir: a fresh directory under the system's temporary directory for one test,
// removed with everything in it when the test ends. Works natively and under Wine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pinwatch {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the directory, as the plugin's narrow strings spell it.
  std::string Path(const std::string& name) const;
  // The same for a UTF-8 `name` of any characters, as the plugin's file calls take it
  // on every build (UTF-8 on Windows).
  std::string Utf8Path(const std::string& name) const;

 private:
  std::filesystem::path directory_;
};

// The temporary files (~pw*.tmp) that a save may have left beside `path`.
std::vector<std::string> TemporaryFilesBeside(const std::string& path);

// The file's bytes, or "<unreadable>" when it cannot be read.
std::string FileBytes(const std::string& path);
// Writes `bytes` to `path` as they are (binary).
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace pinwatch
