// Mutex and ScopedLock: the module's one lock type and its scope guard, used by
// every layer, so that every exit of a locked block releases the lock.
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
// Lock order: each lock's header states where it stands. The base's own locks
// (the host callback registry's, the capabilities record's) are leaves: held only
// to copy a few words, never while calling the host or taking another lock.
#pragma once

#include <cstddef>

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
