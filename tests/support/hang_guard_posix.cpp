// Ending a hung test natively, and LeakSanitizer's switch.
#include <cstdlib>

#include "support/hang_guard.h"

// LeakSanitizer's switch, present only in its builds.
extern "C" void __lsan_disable() __attribute__((weak));

namespace pinwatch::test {

[[noreturn]] void EndHungProcess() { std::_Exit(1); }

void KeepWhatAnAbandonedModuleHoldsFromTheLeakCheck() {
  if (&__lsan_disable != nullptr) {
    __lsan_disable();
  }
}

}  // namespace pinwatch::test
