// LoadedLibrary: a plugin file loaded by path (LoadLibraryExW on Windows, dlopen
// elsewhere) and the look-up of its exports by plain name. One implementation per
// platform: library_loader_win.cpp, library_loader_posix.cpp. The path is the native
// bytes on POSIX systems and UTF-8 on Windows, so that a folder of any name and of
// any length that Windows loads from serves.
//
// Contract: the library stays loaded while the object lives and is unloaded by its
// destructor; symbols are valid only until then. A path without a directory part
// names a file in the current directory, never one on the system's search path.
// Errors come back as values: a null object with the system's reason in `error`.
#pragma once

#include <memory>
#include <string>

namespace pinwatch::loader {

class LoadedLibrary {
 public:
  static std::unique_ptr<LoadedLibrary> Open(const std::string& path, std::string& error);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Address of the export `name`; null when the library has none of that name.
  void* Symbol(const char* name) const;
  // The platform's module handle (HMODULE, or what dlopen returned).
  void* handle() const { return handle_; }

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;  // the platform's module handle
};

}  // namespace pinwatch::loader
