// Mutex over a slim reader/writer lock, taken exclusively. An SRW lock cannot be
// entered again by its owner, so the owner's id and the depth make it re-entrant;
// unlike a critical section it allocates nothing and needs no deletion.
// ConditionVariable is a condition variable of the system, slept on with that SRW
// lock: it too stays in the process, allocates nothing and needs no deletion.
#include <windows.h>

#include <atomic>
#include <new>

#include "base/mutex.h"

namespace pinwatch {
namespace {

struct Native {
  SRWLOCK lock = SRWLOCK_INIT;
  // The holder's thread id, 0 when free. Written only by the holder; another thread
  // reads it just to learn that it is not the holder, which no torn value can fake.
  std::atomic<DWORD> owner{0};
  unsigned depth = 0;  // the holder's only
};

static_assert(sizeof(Native) <= Mutex::kStorageSize, "the lock fits its storage");
static_assert(alignof(Native) <= 8, "the storage is aligned for the lock");

Native* Get(unsigned char* storage) { return std::launder(reinterpret_cast<Native*>(storage)); }

static_assert(sizeof(CONDITION_VARIABLE) <= ConditionVariable::kStorageSize,
              "the condition fits its storage");
static_assert(alignof(CONDITION_VARIABLE) <= 8, "the storage is aligned for the condition");

CONDITION_VARIABLE* GetCondition(unsigned char* storage) {
  return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

}  // namespace

Mutex::Mutex() : storage_() { new (storage_) Native; }

Mutex::~Mutex() { Get(storage_)->~Native(); }

void Mutex::Lock() {
  Native* native = Get(storage_);
  const DWORD self = GetCurrentThreadId();
  if (native->owner.load(std::memory_order_relaxed) == self) {
    ++native->depth;
    return;
  }
  AcquireSRWLockExclusive(&native->lock);
  native->owner.store(self, std::memory_order_relaxed);
  native->depth = 1;
}

bool Mutex::TryLock() {
  Native* native = Get(storage_);
  const DWORD self = GetCurrentThreadId();
  if (native->owner.load(std::memory_order_relaxed) == self) {
    ++native->depth;
    return true;
  }
  if (TryAcquireSRWLockExclusive(&native->lock) == 0) {
    return false;
  }
  native->owner.store(self, std::memory_order_relaxed);
  native->depth = 1;
  return true;
}

void Mutex::Unlock() {
  Native* native = Get(storage_);
  if (--native->depth == 0) {
    native->owner.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(&native->lock);
  }
}

ConditionVariable::ConditionVariable() : storage_() {
  new (storage_) CONDITION_VARIABLE(CONDITION_VARIABLE_INIT);
}

// Ends the condition's life in the storage, as Mutex's destructor ends its lock's.
ConditionVariable::~ConditionVariable() { GetCondition(storage_)->~CONDITION_VARIABLE(); }

void ConditionVariable::NotifyAll() { WakeAllConditionVariable(GetCondition(storage_)); }

bool ConditionVariable::WaitOnce(Mutex& mutex, Deadline deadline) {
  const int timeoutMs = TimeoutMsUntil(deadline);
  if (timeoutMs == 0) {
    return false;
  }
  // The SRW lock is given up while asleep: so are its owner and depth, and the
  // holder's are back once it is taken again.
  Native* native = Get(mutex.storage_);
  const DWORD self = native->owner.load(std::memory_order_relaxed);
  const unsigned depth = native->depth;
  native->owner.store(0, std::memory_order_relaxed);
  native->depth = 0;
  SleepConditionVariableSRW(GetCondition(storage_), &native->lock, static_cast<DWORD>(timeoutMs),
                            0);
  native->owner.store(self, std::memory_order_relaxed);
  native->depth = depth;
  return true;
}

}  // namespace pinwatch
