// Resolution of the plugin's exports by name.
#include "loader/plugin_exports.h"

namespace pinwatch::loader {
namespace {

// Binds `slot` to the export `name`; a missing one stays null and is listed.
template <typename Fn>
void Bind(const LoadedLibrary& library, const char* name, Fn& slot,
          std::vector<std::string>& missing) {
  void* address = library.Symbol(name);
  if (address == nullptr) {
    missing.emplace_back(name);
    return;
  }
  slot = reinterpret_cast<Fn>(address);
}

}  // namespace

std::vector<std::string> ResolvePluginExports(const LoadedLibrary& library,
                                              PluginExports& exports) {
  std::vector<std::string> missing;
#define PINWATCH_BIND_EXPORT(name) Bind(library, #name, exports.name, missing);
  PINWATCH_FOR_EACH_EXPORT(PINWATCH_BIND_EXPORT)
#undef PINWATCH_BIND_EXPORT
  return missing;
}

}  // namespace pinwatch::loader
