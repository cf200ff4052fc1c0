// Mutex and ScopedLock: the device's re-entrant lock and its scope guard, so that
// every exit of a locked block releases the lock.
//
// Contract: the thread that holds a Mutex may take it again; it is free once every
// Lock has been matched by an Unlock on that thread. Not copyable or movable.
#pragma once

#include <mutex>

namespace pinwatch {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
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
