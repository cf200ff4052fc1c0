// ScratchFolder: a fresh folder of this program's own in the system's temporary
// folder, for a check of the plugin that must not touch the user's files. One
// implementation per platform (scratch_folder_win.cpp, scratch_folder_posix.cpp).
//
// Contract: paths are UTF-8 on Windows, the native bytes elsewhere. The folder and
// the files in it are removed when the object goes (a file still in use stays for
// the system to clear). Errors come back as values, with the system's reason.
#pragma once

#include <memory>
#include <string>

namespace pinwatch::settings_window {

class ScratchFolder {
 public:
  static std::unique_ptr<ScratchFolder> Create(std::string& error);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path, without a separator at its end.
  const std::string& path() const { return path_; }
  // The path of the file `name` in the folder.
  std::string FilePath(const std::string& name) const;
  // Copies the file at `source` into the folder as `name`.
  bool CopyIn(const std::string& source, const std::string& name, std::string& error) const;

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace pinwatch::settings_window
