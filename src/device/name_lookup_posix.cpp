// Lookup workers on POSIX threads (the native build).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "device/name_lookup.h"

namespace pinwatch {
namespace {

void* WorkerMain(void* lookup) {
  RunNameLookup(static_cast<NameLookup*>(lookup));
  return nullptr;
}

// A worker may outlive Disconnect, and a dlclose right after it would unmap the
// code under the worker's feet; so the module stays mapped for the process's life
// once a worker has run. The handle is never closed on purpose.
void PinThisModule() {
  static std::atomic<bool> pinned{false};
  if (pinned.exchange(true)) {
    return;
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&WorkerMain), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

int StartLookupWorker(NameLookup* lookup) {
  PinThisModule();
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return ResolveTimeoutError();
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The worker takes none of the host's signals: it starts with all of them blocked.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &WorkerMain, lookup);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return error;
}

}  // namespace pinwatch
