// PlainLoadError: why a plugin file did not load, in words a user can act on. The
// two errors a user meets most on Windows, a file of the wrong kind (193) and a
// file that is not there or needs a DLL that is not (126), are said plainly, with
// what to do; the system's own text follows. Other reasons pass unchanged.
//
// Contract: pure function over the loader's reason ("error N: text" on Windows).
#pragma once

#include <string>

namespace pinwatch::host {

std::string PlainLoadError(const std::string& reason);

}  // namespace pinwatch::host
