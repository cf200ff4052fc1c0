// Mutex over a critical section, which the owning thread may enter again.
#include "device/mutex.h"

#include <windows.h>

#include <new>

namespace pinwatch {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= Mutex::kStorageSize, "the section fits its storage");
static_assert(alignof(CRITICAL_SECTION) <= 8, "the storage is aligned for the section");

// The section was created in these bytes by placement new, so the cast pointer must go through
// std::launder to refer to it.
CRITICAL_SECTION* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

// Initialised in place, because a critical section must not be moved or copied afterwards.
Mutex::Mutex() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

Mutex::~Mutex() { DeleteCriticalSection(Native(storage_)); }

void Mutex::Lock() { EnterCriticalSection(Native(storage_)); }

// Also succeeds when the calling thread already owns the section; that entry counts too and needs
// its own Unlock.
bool Mutex::TryLock() { return TryEnterCriticalSection(Native(storage_)) != 0; }

void Mutex::Unlock() { LeaveCriticalSection(Native(storage_)); }

}  // namespace pinwatch
