// Mutex over a recursive pthread mutex.
#include "device/mutex.h"

#include <pthread.h>

#include <new>

namespace pinwatch {
namespace {

static_assert(sizeof(pthread_mutex_t) <= Mutex::kStorageSize, "the mutex fits its storage");
static_assert(alignof(pthread_mutex_t) <= 8, "the storage is aligned for the mutex");

// The bytes are declared as an unsigned char array, so std::launder is needed to reach the mutex
// that the constructor created in them.
pthread_mutex_t* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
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

void Mutex::Unlock() { pthread_mutex_unlock(Native(storage_)); }

}  // namespace pinwatch
