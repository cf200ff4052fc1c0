// The module's state once an unload has had to leave it mapped, and the count of
// exports in progress that tells an unload whether it may unmap the module.
//
// An unload that cannot end everything in time (a host callback outlasts its bound,
// it runs on the polling thread, another host thread is still inside an export) pins
// the module for the rest of the process. The image then stays, and on Windows a
// later LoadLibrary of the same path hands out the same image without building its
// objects afresh, and the loader never detaches it again. Such a module is inert:
// every export returns its failure value at once and says so in one log line
// (where the host has given a log callback since), and none starts a thread or
// calls the host after it returns. Everything here is constant-initialised and
// trivially destructible, so it holds across the static teardown and a reload.
//
// Thread use: any thread, also under the Windows loader lock.
#pragma once

#include "pinwatch/plugin_api.h"

namespace pinwatch {

// From now on every export that starts is refused: the module is being unloaded.
// Called by the unload before it waits for anything.
void RefuseExportsForUnload() noexcept;
// Whether that has happened (and the module may be inert).
bool ModuleIsUnloading() noexcept;
// Whether the unload has had to leave the module mapped: it is inert for good.
bool ModuleIsInert() noexcept;
// Says so, once the unload knows; keeps the log prefix for the refusals' lines.
void MakeModuleInert() noexcept;

// The log callback to which an inert module says why it refuses: the one of the
// latest SetCallbacks made while inert (the host let go of the earlier one when it
// unloaded the module).
void KeepInertLogCallback(void* cookie, LogCallback log) noexcept;
// Logs "<module> <exportName> not done: ..." through that callback, if any.
void ReportInertExport(const char* exportName) noexcept;

// How a thread gets the C++ runtime's exception record before an export's own work
// can use the heap up, so that a bad_alloc thrown there needs no heap for it: false
// when the heap cannot give it now. Set by the module's platform code where the
// record comes from the heap (the DLL's emulated thread-locals); natively there is
// none to set, the record needs no heap there.
using ThreadRecordProvider = bool (*)();
void SetThreadRecordProvider(ThreadRecordProvider provider) noexcept;

// One export call in progress on the calling thread, from construction to
// destruction. refused() once the module is being unloaded or is inert: the export
// must then return at once, with one line. withoutMemory() when the thread could
// not be given its exception record: the export must return its failure value at
// once, silently (without the record even a caught exception ends the process).
class ExportInProgress {
 public:
  ExportInProgress() noexcept;
  ~ExportInProgress();
  ExportInProgress(const ExportInProgress&) = delete;
  ExportInProgress& operator=(const ExportInProgress&) = delete;

  bool refused() const { return refused_; }
  bool withoutMemory() const { return withoutMemory_; }

 private:
  int slot_;  // where the call is counted; -1 in the overflow count
  bool refused_;
  bool withoutMemory_ = false;
};

// For the unload, after RefuseExportsForUnload: waits up to `boundMs` until no other thread
// is inside an export. False when one still is, or when the calling thread itself is
// inside one (an export's host callback unloads the module): that export returns into
// the module's code after the unload, which must then keep it mapped.
bool ExportsEndedForUnload(int boundMs) noexcept;
// Whether the calling thread is inside an export now.
bool ThisThreadIsInsideAnExport() noexcept;

}  // namespace pinwatch
