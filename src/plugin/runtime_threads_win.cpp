// The few pthread functions that the C++ runtime linked into this DLL calls, over
// the Windows API, in place of winpthreads.
//
// libgcc registers the module's unwind tables when the DLL is loaded and looks them
// up when an exception is thrown; libstdc++ guards function-local statics, keeps a
// thread's exception state in an emulated thread-local and reads the clocks. In the
// posix thread model all of that goes through pthreads, and winpthreads' pthread_once
// made a record of the loading thread (an event and a duplicate of the thread's
// handle, in memory of its own) that only that thread's exit gives back, through a
// DLL_THREAD_DETACH that an unloaded DLL never sees: every LoadLibrary/FreeLibrary
// left one event handle, one thread handle and the record behind, with or without a
// call into the module.
//
// These keep no per-thread record and hold nothing of the system's: a mutex, a once
// flag and a condition are the runtime's own word, waited on by yielding, which is
// enough for where the runtime uses them (a table registered once, a static built
// once; contention is rare and short). A thread key keeps its destructor, which the
// module runs for a thread's value when the thread ends (DLL_THREAD_DETACH) and, for
// the unloading thread, at a clean unload before the keys are freed: that is how the
// record the runtime gives a thread that throws (its exception state) goes back. The module's own
// code does not use them: it locks through base/mutex.h and starts threads through base/thread.h.
// Nor can these be base's Mutex and ConditionVariable: the runtime's mutex and once flag
// are single words of its own, statically set to winpthreads' values, too small for
// either and no SRW lock, and it takes them before the module's objects are built (the
// unwind tables' registration at load) and after they are gone (their deregistration at
// teardown).
// Linked into the DLL only, as an object of its own, so that the linker never reaches for
// winpthreads; the test programs keep the full library.
#include <windows.h>

#include <cxxabi.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "plugin/runtime_win.h"

namespace {

static_assert(sizeof(std::intptr_t) == sizeof(LONG), "a pthread word is a LONG on 32-bit Windows");

// winpthreads' values: a once flag starts at 0, a static mutex at -1 (or 0 after
// pthread_mutex_init); a held mutex is 1 here.
constexpr LONG kOnceRunning = 1;
constexpr LONG kOnceDone = 2;
constexpr LONG kHeld = 1;
constexpr int kClockRealtime = 0;
constexpr int kClockMonotonic = 1;

volatile LONG* Word(void* word) { return static_cast<volatile LONG*>(word); }

// Gives the processor away a little longer each round.
void Backoff(unsigned round) {
  if (round < 16) {
    YieldProcessor();
  } else if (round < 64) {
    SwitchToThread();
  } else {
    Sleep(1);
  }
}

// TLS indexes handed out to the runtime with their destructors, freed by a clean
// unload (module_lifetime_win.cpp) and kept by a pinned one. No destructor of its
// own: the static teardown must not decide that before the unload has.
using KeyDestructor = void (*)(void*);
constexpr LONG kMaxKeys = 8;
struct Keys {
  volatile LONG count;
  DWORD indexes[kMaxKeys];
  KeyDestructor destructors[kMaxKeys];
};
Keys keys = {};

// The module's own TLS index: set for a thread that has its exception record.
DWORD recordGiven = TLS_OUT_OF_INDEXES;

// pthreads runs destructors again while they leave values behind, a few rounds at
// most.
constexpr int kDestructorRounds = 4;

}  // namespace

extern "C" {

int pthread_once(long* once, void (*init)(void)) {
  volatile LONG* flag = Word(once);
  if (*flag == kOnceDone) {
    return 0;
  }
  if (InterlockedCompareExchange(flag, kOnceRunning, 0) == 0) {
    init();
    InterlockedExchange(flag, kOnceDone);
    return 0;
  }
  for (unsigned round = 0; *flag != kOnceDone; ++round) {
    Backoff(round);
  }
  return 0;
}

int pthread_mutex_init(std::intptr_t* mutex, const void* /*attributes*/) {
  InterlockedExchange(Word(mutex), 0);
  return 0;
}

int pthread_mutex_destroy(std::intptr_t* /*mutex*/) { return 0; }

int pthread_mutex_lock(std::intptr_t* mutex) {
  volatile LONG* word = Word(mutex);
  for (unsigned round = 0;; ++round) {
    const LONG seen = *word;
    if (seen != kHeld && InterlockedCompareExchange(word, kHeld, seen) == seen) {
      return 0;
    }
    Backoff(round);
  }
}

int pthread_mutex_unlock(std::intptr_t* mutex) {
  InterlockedExchange(Word(mutex), 0);
  return 0;
}

// A wait that may end early, as every condition wait may: the runtime's callers
// check their condition again after it.
int pthread_cond_wait(std::intptr_t* /*condition*/, std::intptr_t* mutex) {
  pthread_mutex_unlock(mutex);
  Sleep(1);
  return pthread_mutex_lock(mutex);
}

int pthread_cond_broadcast(std::intptr_t* /*condition*/) { return 0; }

int pthread_key_create(unsigned* key, void (*destructor)(void*)) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) {
    return EAGAIN;
  }
  const LONG slot = InterlockedIncrement(&keys.count) - 1;
  if (slot >= kMaxKeys) {
    // The runtime asks for two; a key beyond the table could never be freed.
    InterlockedDecrement(&keys.count);
    TlsFree(index);
    return EAGAIN;
  }
  keys.destructors[slot] = destructor;
  keys.indexes[slot] = index;
  *key = index;
  return 0;
}

void* pthread_getspecific(unsigned key) { return TlsGetValue(key); }

int pthread_setspecific(unsigned key, const void* value) {
  return TlsSetValue(key, const_cast<void*>(value)) ? 0 : ENOMEM;
}

int clock_gettime(int clock, timespec* time) {
  if (clock == kClockMonotonic) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    time->tv_sec = static_cast<time_t>(counter.QuadPart / frequency.QuadPart);
    time->tv_nsec = static_cast<long>((counter.QuadPart % frequency.QuadPart) * 1000000000LL /
                                      frequency.QuadPart);
    return 0;
  }
  if (clock == kClockRealtime) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    // 100 ns steps since 1601; the Unix epoch is 11644473600 s later.
    const long long ticks =
        static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                               now.dwLowDateTime) -
        116444736000000000LL;
    time->tv_sec = static_cast<time_t>(ticks / 10000000);
    time->tv_nsec = static_cast<long>((ticks % 10000000) * 100);
    return 0;
  }
  errno = EINVAL;
  return -1;
}

}  // extern "C"

namespace pinwatch {

void RunThreadKeyDestructors() {
  const LONG count = keys.count < kMaxKeys ? keys.count : kMaxKeys;
  for (int round = 0; round < kDestructorRounds; ++round) {
    bool ran = false;
    for (LONG i = 0; i < count; ++i) {
      void* value = TlsGetValue(keys.indexes[i]);
      if (value != nullptr && keys.destructors[i] != nullptr) {
        TlsSetValue(keys.indexes[i], nullptr);
        keys.destructors[i](value);
        ran = true;
      }
    }
    if (!ran) {
      return;
    }
  }
}

bool GiveThreadItsExceptionRecord() {
  // Marks, per thread, that the record was given in this load: a thread's later
  // export calls then touch the heap no more.
  if (recordGiven == TLS_OUT_OF_INDEXES) {
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) {
      return false;
    }
    if (InterlockedCompareExchange(
            reinterpret_cast<volatile LONG*>(&recordGiven), static_cast<LONG>(index),
            static_cast<LONG>(TLS_OUT_OF_INDEXES)) != static_cast<LONG>(TLS_OUT_OF_INDEXES)) {
      TlsFree(index);
    }
  }
  if (TlsGetValue(recordGiven) != nullptr) {
    return true;
  }
  // Room for the record and the runtime's table of a thread's variables, and then
  // some.
  constexpr std::size_t kProbeBytes = 256;
  void* probe = std::malloc(kProbeBytes);
  if (probe == nullptr) {
    return false;
  }
  std::free(probe);
  // Stored, as the runtime declares the call free of side effects.
  abi::__cxa_eh_globals* volatile record = abi::__cxa_get_globals();
  static_cast<void>(record);
  return TlsSetValue(recordGiven, reinterpret_cast<void*>(1)) != 0;
}

void FreeThreadKeys() {
  if (recordGiven != TLS_OUT_OF_INDEXES) {
    TlsFree(recordGiven);
    recordGiven = TLS_OUT_OF_INDEXES;
  }
  const LONG count = keys.count < kMaxKeys ? keys.count : kMaxKeys;
  for (LONG i = 0; i < count; ++i) {
    TlsFree(keys.indexes[i]);
  }
  keys.count = 0;
}

}  // namespace pinwatch
