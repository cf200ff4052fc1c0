// Name lookups that a stop request can walk away from. The system resolver blocks
// for as long as a name server keeps silent and nothing can interrupt it, so each
// lookup runs on a worker thread of its own while the polling thread waits for its
// end together with the stop event. A lookup given up (stop, or its bound) is left
// to finish by itself: its state lives on the heap and belongs to whichever side is
// done with it last, so an abandoned worker touches nothing that has been freed.
//
// Module lifetime: a worker may still run after Disconnect has returned. On Windows
// it holds a reference to the module and leaves through FreeLibraryAndExitThread,
// so an unload of the module waits until the worker is out of its code; natively
// the module is pinned (RTLD_NODELETE) once the first worker starts.
//
// Thread use: StartNameLookup, WaitNameLookup, FinishNameLookup and
// AbandonNameLookup belong to the thread that started the lookup.
#pragma once

#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

// The blocking lookup a worker runs: LookUpHost, or a test's stand-in. Its contract
// is LookUpHost's.
using LookUpFunction = int (*)(const char* host, int port, SocketAddress* address);

struct NameLookup;

// Starts `lookUp(host, port, ...)` on a worker. Returns nullptr with `*error` set
// (the system's code) when no worker can be had.
NameLookup* StartNameLookup(const char* host, int port, LookUpFunction lookUp, int* error);

// Waits up to `timeoutMs` for the lookup's end, together with `stop`: kReady once it
// has ended, kStopped (a stop already requested wins), or kTimedOut.
WaitResult WaitNameLookup(const NameLookup& lookup, int timeoutMs, const StopSignal& stop);

// The result of a lookup that has ended: 0 with `*address` set, or the resolver's
// error code. The lookup is released.
int FinishNameLookup(NameLookup* lookup, SocketAddress* address);

// Walks away from a lookup that may not have ended; its worker releases it.
void AbandonNameLookup(NameLookup* lookup);

// --- per platform (name_lookup_posix.cpp, name_lookup_win.cpp) ---

// Runs RunNameLookup(lookup) on a new, detached thread that needs no joining and
// keeps the module in memory while it runs. Returns 0 or the system's error code.
int StartLookupWorker(NameLookup* lookup);

// The worker's whole job (name_lookup.cpp): look up, publish, release.
void RunNameLookup(NameLookup* lookup);

}  // namespace pinwatch
