// PluginExports: the plugin's 16 functions, typed as the host declares them, found
// in a loaded library by their plain names.
//
// Contract: the pointers are valid while the library stays loaded. Resolution
// never calls into the plugin.
#pragma once

#include <string>
#include <vector>

#include "loader/library_loader.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch::loader {

struct PluginExports {
#define PINWATCH_EXPORT_SLOT(name) name##Fn name = nullptr;
  PINWATCH_FOR_EACH_EXPORT(PINWATCH_EXPORT_SLOT)
#undef PINWATCH_EXPORT_SLOT
};

// Fills `exports` from `library` and returns the names it lacks, in the host's
// order (empty: all 16 found). Missing entries stay null.
std::vector<std::string> ResolvePluginExports(const LoadedLibrary& library, PluginExports& exports);

}  // namespace pinwatch::loader
