// Mutex and ScopedLock: the module's one lock type and its scope guard, used by
// every layer, so that every exit of a locked block releases the lock; and
// ConditionVariable, the one way a thread that holds a Mutex sleeps until another
// thread changes what it waits for, or until a Deadline.
//
// Mutex sits directly on the platform: a slim reader/writer lock taken exclusively,
// with an owner and a depth for re-entry, on Windows (mutex_win.cpp), a recursive
// pthread mutex elsewhere (mutex_posix.cpp). Neither holds anything of the system's
// that must be given back, so a Mutex that is never destroyed (one that must
// outlive the module's static destructors) leaks nothing when the module is
// unloaded. The C++ runtime's mutex would bring a threading library into the module,
// and with it per-thread records that outlive an unload.
//
// Contract: the thread that holds a Mutex may take it again; it is free once every
// Lock has been matched by an Unlock on that thread. Lock and Unlock never fail;
// TryLock takes the lock only when it is free or held by the calling thread, and
// says whether it did, without waiting.
// Not copyable or movable; it must not be destroyed while held.
//
// ConditionVariable sits on the same platform locks: a condition variable of
// Windows slept on with the Mutex's SRW lock, a pthread condition on the monotonic
// clock elsewhere; like Mutex it holds nothing of the system's that must be given
// back. Contract: WaitOnce and WaitUntil are called with the Mutex held exactly
// once by the calling thread (a recursive hold would not be released while it
// sleeps); they release it while asleep and hold it again when they return.
// NotifyAll may be called with or without the Mutex held; a change that a waiter
// must not miss is made under the Mutex before it.
//
// Lock order: each lock's header states where it stands. The base's own locks
// (the host callback registry's, the capabilities record's, a native thread's end
// record) are leaves: held only to copy a few words or to sleep on a condition,
// never while calling the host or taking another lock.
#pragma once

#include <cstddef>

#include "base/deadline.h"

namespace pinwatch {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();

  // Room for the platform's lock, which lives inside the Mutex: an SRWLOCK with its
  // owner and depth (12 bytes on 32-bit Windows) or a pthread_mutex_t (40 bytes on
  // 64-bit Linux). Each platform file checks that its lock fits.
  static constexpr std::size_t kStorageSize = 48;

 private:
  friend class ConditionVariable;
  alignas(8) unsigned char storage_[kStorageSize];
};

class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Wakes every thread that waits on this variable.
  void NotifyAll();

  // Sleeps, with `mutex` released, until notified or until `deadline`; may also
  // wake for no reason, as every condition wait may. Returns false, without
  // sleeping, when the deadline has passed already; true after a sleep, whatever
  // ended it.
  bool WaitOnce(Mutex& mutex, Deadline deadline);

  // Sleeps until `done()` holds or `deadline` passes, looking at `done` (under the
  // mutex) first and after every wake-up; returns whether it holds.
  template <typename Condition>
  bool WaitUntil(Mutex& mutex, Deadline deadline, Condition done) {
    while (!done()) {
      if (!WaitOnce(mutex, deadline)) {
        return done();
      }
    }
    return true;
  }

  // Room for the platform's condition: a CONDITION_VARIABLE (4 bytes on 32-bit
  // Windows) or a pthread_cond_t (48 bytes on 64-bit Linux).
  static constexpr std::size_t kStorageSize = 48;

 private:
  alignas(8) unsigned char storage_[kStorageSize];
};

// Holds the lock from construction to destruction.
template <typename Lockable>
class ScopedLock {
 public:
  explicit ScopedLock(Lockable& lock) : lock_(lock) { lock_.Lock(); }
  ~ScopedLock() { lock_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& lock_;
};

}  // namespace pinwatch
