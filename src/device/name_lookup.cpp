// Name lookups on workers: the shared state, and who frees it.
#include "device/name_lookup.h"

#include <atomic>
#include <cstring>
#include <new>

namespace pinwatch {

struct NameLookup {
  // The waiter and the worker; the last to let go frees the lookup.
  std::atomic<int> owners{2};
  // Set by the worker once `error` and `address` hold the result.
  Event ended;
  LookUpFunction lookUp = nullptr;
  char* host = nullptr;
  int port = 0;
  int error = 0;
  SocketAddress address;

  NameLookup() = default;
  ~NameLookup() { delete[] host; }
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;
};

namespace {

void Release(NameLookup* lookup) {
  if (lookup->owners.fetch_sub(1) == 1) {
    delete lookup;
  }
}

}  // namespace

NameLookup* StartNameLookup(const char* host, int port, LookUpFunction lookUp, int* error) {
  // Out of memory reads as the resolver's "try again": the next poll will.
  NameLookup* lookup = new (std::nothrow) NameLookup;
  const std::size_t length = std::strlen(host);
  if (lookup != nullptr) {
    lookup->host = new (std::nothrow) char[length + 1];
  }
  if (lookup == nullptr || lookup->host == nullptr) {
    delete lookup;
    *error = ResolveTimeoutError();
    return nullptr;
  }
  std::memcpy(lookup->host, host, length + 1);
  lookup->port = port;
  lookup->lookUp = lookUp;
  *error = StartLookupWorker(lookup);
  if (*error != 0) {
    delete lookup;  // no worker: nobody else holds it
    return nullptr;
  }
  return lookup;
}

void RunNameLookup(NameLookup* lookup) {
  lookup->error = lookup->lookUp(lookup->host, lookup->port, &lookup->address);
  lookup->ended.Set();
  Release(lookup);
}

WaitResult WaitNameLookup(const NameLookup& lookup, int timeoutMs, const StopSignal& stop) {
  switch (WaitForEither(stop.event(), lookup.ended, timeoutMs)) {
    case 0:
      return WaitResult::kStopped;
    case 1:
      return WaitResult::kReady;
    default:
      return WaitResult::kTimedOut;
  }
}

int FinishNameLookup(NameLookup* lookup, SocketAddress* address) {
  const int error = lookup->error;
  if (error == 0) {
    *address = lookup->address;
  }
  Release(lookup);
  return error;
}

void AbandonNameLookup(NameLookup* lookup) { Release(lookup); }

}  // namespace pinwatch
