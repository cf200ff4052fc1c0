// Ending a hung test under Windows: at once, without the process's usual end, which
// takes the loader lock a hung unload may hold.
#include <windows.h>

#include <cstdlib>

#include "support/hang_guard.h"

namespace pinwatch::test {

[[noreturn]] void EndHungProcess() {
  TerminateProcess(GetCurrentProcess(), 1);
  std::abort();
}

// No leak check runs under Windows.
void KeepWhatAnAbandonedModuleHoldsFromTheLeakCheck() {}

}  // namespace pinwatch::test
