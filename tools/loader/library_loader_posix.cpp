// LoadedLibrary over dlopen/dlsym.
#include <dlfcn.h>

#include "loader/library_loader.h"

namespace pinwatch::loader {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path, std::string& error) {
  // dlopen looks a bare name up on the library path; the user means the file here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "dlopen failed";
    return nullptr;
  }
  return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() { dlclose(handle_); }

void* LoadedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace pinwatch::loader
