// RunHost: one run of the harness against a plugin file, in the host's order:
// load, GetPhoneInterfaceDescription, SetCallbacks and the variable-callback
// setters, GetPhoneCapabilities, GetPhoneSettings, Connect; then wait for Ctrl-C
// or the end of the run time; Disconnect; unload.
//
// Contract: call from the main thread, once per process (it installs the stop
// handler). Normal output goes to `out` (flushed line by line), load and export
// failures to `err`. Returns the exit status: 0 after a normal run, 1 when the file
// cannot be loaded, lacks an export or the stop handler cannot be installed.
#pragma once

#include <optional>
#include <ostream>

#include "host/arguments.h"
#include "host/lamp_row.h"

namespace pinwatch::host {

// `lamps` empty: no lamp row (stdout is not a terminal, or --quiet-lamps).
int RunHost(const HostOptions& options, std::optional<LampGlyphs> lamps, std::ostream& out,
            std::ostream& err);

}  // namespace pinwatch::host
