// Mutex and ScopedLock: the device's re-entrant lock and its scope guard, so that
// every exit of a locked block releases the lock.
//
// Mutex sits directly on the platform's own lock: a critical section on Windows
// (mutex_win.cpp), a recursive pthread mutex elsewhere (mutex_posix.cpp). The C++
// runtime's mutex would bring its threading library into the module for no gain.
//
// Contract: the thread that holds a Mutex may take it again; it is free once every
// Lock has been matched by an Unlock on that thread. Lock and Unlock never fail;
// TryLock takes the lock only when it is free or held by the calling thread, and
// says whether it did, without waiting.
// Not copyable or movable; it must not be destroyed while held.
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

  // Room for the platform's lock object, which lives inside the Mutex: a
  // CRITICAL_SECTION (24 bytes on 32-bit Windows) or a pthread_mutex_t (40 bytes
  // on 64-bit Linux). Each platform file checks that its object fits.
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
