// RunHost: one run of the harness against a plugin file, in the host's order:
// load, GetPhoneInterfaceDescription, SetCallbacks and the variable-callback
// setters, GetPhoneCapabilities, GetPhoneSettings, Connect; then wait for Ctrl-C
// or the end of the run time; Disconnect; unload.
//
// Contract: call from the main thread, once per process (it installs the stop
// handler). Normal output goes to `out` (flushed line by line), load and export
// failures to `err`. The run ends in the verdict line "module answered N of M
// polls". Returns the exit status: 0 when at least one poll ended and every poll
// that ended brought a state; 3 (kNotAnswered) when some poll brought none, or none
// ended before Disconnect; 1 (kLoadFailed) when the file cannot be loaded, lacks an
// export or the stop handler cannot be installed. Usage errors (2) are main's.
#pragma once

#include <optional>
#include <ostream>

#include "host/arguments.h"
#include "host/lamp_row.h"

namespace pinwatch::host {

inline constexpr int kLoadFailed = 1;

// `lamps` empty: no lamp row (stdout is not a terminal, or --quiet-lamps).
int RunHost(const HostOptions& options, std::optional<LampGlyphs> lamps, std::ostream& out,
            std::ostream& err);

}  // namespace pinwatch::host
