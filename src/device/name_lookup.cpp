// Resolving the module's address, and the module's one abandoned name lookup.
#include "device/name_lookup.h"

#include <atomic>

#include "device/socket_calls.h"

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
  if (lookup->Wait(SteadyClock::now(), stop) == WaitResult::kReady) {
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

StepEnd ResolveUntil(const char* host, int port, Deadline deadline, const StopSignal& stop,
                     SocketAddress* address, int* error) {
  *error = 0;
  if (ParseIpv4Address(host, port, address)) {
    return StepEnd::kDone;
  }
  if (stop.IsRequested()) {
    return StepEnd::kStopped;  // no lookup for an answer nobody will wait for
  }
  if (AbandonedLookupStillRuns(stop)) {
    // One outstanding lookup at most: this poll fails as one that ran out of time.
    *error = ResolveTimeoutError();
    return StepEnd::kFailed;
  }
  NameLookup* lookup = ActiveDeviceSocketCalls().startNameLookup(host, port, error);
  if (lookup == nullptr) {
    return StepEnd::kFailed;
  }
  switch (lookup->Wait(deadline, stop)) {
    case WaitResult::kReady:
      *error = lookup->Finish(address);
      return *error == 0 ? StepEnd::kDone : StepEnd::kFailed;
    case WaitResult::kTimedOut:
    case WaitResult::kFailed:
      AbandonNameLookup(lookup);
      *error = ResolveTimeoutError();
      return StepEnd::kFailed;
    case WaitResult::kStopped:
      break;
  }
  AbandonNameLookup(lookup);
  return StepEnd::kStopped;
}

}  // namespace pinwatch
