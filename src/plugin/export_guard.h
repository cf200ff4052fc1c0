// The exception boundary of the exports. The host is built with another compiler
// and calls in through stdcall: an exception that left an export would end the
// host's process. Every export therefore runs its body through GuardedExport, which
// stops whatever the body throws, says so in one log line where the log still
// works, and hands the host the export's failure value instead.
#pragma once

#include <utility>

#include "plugin/inert_module.h"

namespace pinwatch {

// Logs "Internal error in <exportName>, nothing done". Throws nothing: when the log
// itself is what fails, it stays silent.
void ReportInternalError(const char* exportName) noexcept;

// Runs `body` and returns its result, or `failure` when it throws. In an inert
// module (inert_module.h) it returns `failure` at once, with one log line; on a
// thread that the heap cannot give its exception record, at once and silently.
template <typename Result, typename Body>
Result GuardedExport(const char* exportName, Result failure, Body&& body) noexcept {
  const ExportInProgress call;
  if (call.refused()) {
    ReportInertExport(exportName);
    return failure;
  }
  if (call.withoutMemory()) {
    return failure;
  }
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ReportInternalError(exportName);
    return failure;
  }
}

// The same for an export without a result.
template <typename Body>
void GuardedExport(const char* exportName, Body&& body) noexcept {
  const ExportInProgress call;
  if (call.refused()) {
    ReportInertExport(exportName);
    return;
  }
  if (call.withoutMemory()) {
    return;
  }
  try {
    std::forward<Body>(body)();
  } catch (...) {
    ReportInternalError(exportName);
  }
}

}  // namespace pinwatch
