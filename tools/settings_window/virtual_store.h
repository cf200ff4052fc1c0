// Where Windows keeps a program's private copy of a file it was not allowed to
// write (UAC file virtualisation, "VirtualStore"): an older host without a
// manifest that saves the plugin's settings under Program Files writes such a copy,
// and from then on its plugin reads the copy, not the file beside it. One
// implementation per platform (virtual_store_win.cpp; elsewhere there is none).
#pragma once

#include <string>

namespace pinwatch::settings_window {

// The path of the private copy of the file at `path` (UTF-8) when one exists;
// empty otherwise.
std::string VirtualStoreCopyOf(const std::string& path);

}  // namespace pinwatch::settings_window
