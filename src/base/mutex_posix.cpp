// Mutex over a recursive pthread mutex, ConditionVariable over a pthread condition
// on the monotonic clock (glibc keeps nothing outside either).
#include "base/mutex.h"

#include <pthread.h>
#include <time.h>

#include <new>

namespace pinwatch {
namespace {

static_assert(sizeof(pthread_mutex_t) <= Mutex::kStorageSize, "the mutex fits its storage");
static_assert(alignof(pthread_mutex_t) <= 8, "the storage is aligned for the mutex");

static_assert(sizeof(pthread_cond_t) <= ConditionVariable::kStorageSize,
              "the condition fits its storage");
static_assert(alignof(pthread_cond_t) <= 8, "the storage is aligned for the condition");

pthread_mutex_t* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

pthread_cond_t* NativeCondition(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_cond_t*>(storage));
}

// The steady clock reads CLOCK_MONOTONIC, so a deadline's count is the absolute
// time the condition's clock takes: no conversion through a duration from now.
timespec MonotonicTime(Deadline deadline) {
  const auto sinceStart = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceStart);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

// The storage is left uninitialised: the placement new below constructs the mutex in it.
Mutex::Mutex() {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() { pthread_mutex_destroy(Native(storage_)); }

void Mutex::Lock() { pthread_mutex_lock(Native(storage_)); }

bool Mutex::TryLock() { return pthread_mutex_trylock(Native(storage_)) == 0; }

void Mutex::Unlock() { pthread_mutex_unlock(Native(storage_)); }

// As Mutex's: the placement new below constructs the condition in the storage.
ConditionVariable::ConditionVariable() {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(new (storage_) pthread_cond_t, &attributes);
  pthread_condattr_destroy(&attributes);
}

ConditionVariable::~ConditionVariable() { pthread_cond_destroy(NativeCondition(storage_)); }

void ConditionVariable::NotifyAll() { pthread_cond_broadcast(NativeCondition(storage_)); }

bool ConditionVariable::WaitOnce(Mutex& mutex, Deadline deadline) {
  if (SteadyClock::now() >= deadline) {
    return false;
  }
  const timespec until = MonotonicTime(deadline);
  pthread_cond_timedwait(NativeCondition(storage_), Native(mutex.storage_), &until);
  return true;
}

}  // namespace pinwatch
