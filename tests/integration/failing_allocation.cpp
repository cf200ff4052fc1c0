// The failing operator new of the test program, over malloc and free.
#include "integration/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

// Decides for each operator new call whether it throws std::bad_alloc or goes on to malloc. The
// arming functions set thread-local state that Allocate consults through ThisAllocationFails, so
// arming must happen on the thread under test. The delete forms ignore that state and go straight
// to free.
enum class Mode { kOff, kOne, kEvery };

// Per thread, so that the module's polling thread allocates as usual.
thread_local Mode mode = Mode::kOff;
thread_local std::size_t untilFailure = 0;
thread_local bool failed = false;
thread_local bool paused = false;

bool ThisAllocationFails() {
  if (paused || mode == Mode::kOff) {
    return false;
  }
  if (mode == Mode::kEvery) {
    failed = true;
    return true;
  }
  // With an index of 2, two calls count down to 0 and succeed, and the third one fails.
  if (untilFailure > 0) {
    --untilFailure;
    return false;
  }
  // Disarmed before the throw, so allocations made while the exception is handled succeed.
  mode = Mode::kOff;
  failed = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (ThisAllocationFails()) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory, so a zero size asks for one
  // byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

namespace pinwatch::testing {

void FailOneAllocationOnThisThread(std::size_t index) {
  mode = Mode::kOne;
  untilFailure = index;
  failed = false;
}

void FailEveryAllocationOnThisThread() {
  mode = Mode::kEvery;
  failed = false;
}

bool StopFailingAllocations() {
  mode = Mode::kOff;
  return failed;
}

// Keeping the earlier value lets these objects nest: the end of an inner one leaves the outer
// pause in force.
AllocationsSucceedHere::AllocationsSucceedHere() : wasPaused_(paused) { paused = true; }
AllocationsSucceedHere::~AllocationsSucceedHere() { paused = wasPaused_; }

}  // namespace pinwatch::testing

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
