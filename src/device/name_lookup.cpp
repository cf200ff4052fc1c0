// The module's one abandoned name lookup.
#include "device/name_lookup.h"

#include <atomic>

namespace pinwatch {
namespace {

// The lookup walked away from, or null. Constant-initialised and trivially
// destructible: nothing of it is torn down at unload, when a lookup still running
// is simply left to the system's thread.
std::atomic<NameLookup*> abandoned{nullptr};

}  // namespace

bool AbandonedLookupStillRuns(const StopSignal& stop) {
  NameLookup* lookup = abandoned.exchange(nullptr);
  if (lookup == nullptr) {
    return false;
  }
  if (lookup->Wait(0, stop) == WaitResult::kReady) {
    lookup->Finish(nullptr);
    return false;
  }
  abandoned.store(lookup);
  return true;
}

void AbandonNameLookup(NameLookup* lookup) {
  NameLookup* expected = nullptr;
  // Two at once only with two polling threads, which the module never has; the
  // second is then left to its thread, as at an unload.
  abandoned.compare_exchange_strong(expected, lookup);
}

}  // namespace pinwatch
