// No file virtualisation outside Windows.
#include "settings_window/virtual_store.h"

namespace pinwatch::settings_window {

std::string VirtualStoreCopyOf(const std::string& /*path*/) { return std::string(); }

}  // namespace pinwatch::settings_window
