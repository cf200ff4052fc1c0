// The heap hook's operator new and delete: over malloc and free, each block's size
// in a header before it.
#include "support/heap_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// A multiple of every fundamental alignment, so that the block after it keeps
// malloc's alignment.
constexpr std::size_t kHeader = 16;

// Sums of the sizes callers asked for, without the headers. They are atomic because blocks may be
// allocated on one thread and deleted on another.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> counted{0};

enum class Mode { kOff, kOne, kEvery };

// Per thread, so that other threads allocate as usual.
thread_local bool countThisThread = false;
thread_local Mode mode = Mode::kOff;
thread_local std::size_t untilFailure = 0;
thread_local bool failed = false;
thread_local bool paused = false;

// Decides the fate of one allocation and moves the thread's failure countdown on, so it must run
// exactly once per allocation. The pause comes first: a paused allocation is not counted and does
// not use up a step of the countdown.
bool ThisAllocationFails() {
  if (paused) {
    return false;
  }
  if (countThisThread) {
    counted.fetch_add(1, std::memory_order_relaxed);
  }
  switch (mode) {
    case Mode::kOff:
      return false;
    case Mode::kEvery:
      failed = true;
      return true;
    case Mode::kOne:
      // With untilFailure at 2, two allocations pass and take it to 0, and the third fails. The
      // mode then goes off, so later ones succeed again.
      if (untilFailure > 0) {
        --untilFailure;
        return false;
      }
      mode = Mode::kOff;
      failed = true;
      return true;
  }
  return false;
}

// Stores the size in the header, so that Release can subtract it without being told. A request for
// 0 bytes still gets a block of its own, since the header is always allocated.
void* Allocate(std::size_t size) {
  if (ThisAllocationFails()) {
    throw std::bad_alloc();
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *reinterpret_cast<std::size_t*>(block) = size;
  // fetch_add returns the total before this block, hence the size added again.
  const std::size_t now = live.fetch_add(size) + size;
  std::size_t high = peak.load();
  // A failed exchange reloads high with the current peak, so the loop ends once this thread has
  // raised the peak or another has set one at least as high.
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return block + kHeader;
}

// Goes through Allocate, so the non-throwing forms are counted and made to fail by the same rules.
void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  // Steps back to the address malloc gave, which is the one free needs. This holds only for
  // pointers that came from Allocate.
  unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
  live.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

namespace pinwatch::test {

void CountAllocationsOnThisThread() { countThisThread = true; }
std::size_t CountedAllocations() { return counted.load(); }

void FailAllocationsOnThisThread(bool fail) {
  if (fail) {
    FailEveryAllocationOnThisThread();
  } else {
    // Leaves failed as it is, so StopFailingAllocations can still report a failure from before.
    mode = Mode::kOff;
  }
}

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

// The earlier state is kept and put back, so that these objects can nest: the end of an inner one
// does not end the outer one's pause.
AllocationsSucceedHere::AllocationsSucceedHere() : wasPaused_(paused) { paused = true; }
AllocationsSucceedHere::~AllocationsSucceedHere() { paused = wasPaused_; }

std::size_t LiveHeapBytes() { return live.load(); }
void ResetHeapPeak() { peak.store(live.load()); }
std::size_t HeapPeak() { return peak.load(); }

}  // namespace pinwatch::test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The non-throwing forms too: otherwise their blocks would come from the library's
// allocator and go back through the Release below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
