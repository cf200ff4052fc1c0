// The exception boundary's log line.
#include "plugin/export_guard.h"

#include "base/log.h"

namespace pinwatch {

void ReportInternalError(const char* exportName) noexcept {
  try {
    PINWATCH_LOG("Internal error in %s, nothing done", exportName);
  } catch (...) {
    // The log channel cannot be built, or the host's log callback threw: nothing
    // more can be said.
  }
}

}  // namespace pinwatch
