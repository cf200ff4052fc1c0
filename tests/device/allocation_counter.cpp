// Replaces the global operator new/delete of the test program (every plain and
// non-throwing form) with counting ones over malloc/free.
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> counted{0};
thread_local bool countThisThread = false;
thread_local bool failThisThread = false;

void* Allocate(std::size_t size) {
  if (countThisThread) {
    counted.fetch_add(1, std::memory_order_relaxed);
  }
  if (failThisThread) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

namespace pinwatch::test {

void CountAllocationsOnThisThread() { countThisThread = true; }
std::size_t CountedAllocations() { return counted.load(); }
void FailAllocationsOnThisThread(bool fail) { failThisThread = fail; }

}  // namespace pinwatch::test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The non-throwing forms too: otherwise their blocks would come from the library's
// allocator and go back through the free() below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
