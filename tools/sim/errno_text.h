// The text of the last system error, for the simulator's messages on stderr.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace pinwatch::sim {

// "WHAT: the text of errno".
inline std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace pinwatch::sim
