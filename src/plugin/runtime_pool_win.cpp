// Gives back, at the DLL's clean unload, the emergency pool that the statically
// linked C++ runtime reserves when it is loaded: libstdc++ allocates it (about 19 KB
// on 32-bit Windows) for exceptions thrown while the heap is exhausted, and never
// frees it itself, since in a program it lives until the process ends. In a DLL
// every LoadLibrary/FreeLibrary would leave one behind. __gnu_cxx::__freeres is the
// runtime's own call for releasing it; after it, an exception that finds no heap
// ends the process, as one that finds the pool used up does. A pinned unload keeps
// it: its image may still throw.
#include "plugin/runtime_win.h"

// The runtime's own names, which no installed header declares.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
namespace __gnu_cxx {
// NOLINTNEXTLINE(bugprone-reserved-identifier)
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace pinwatch {

void ReleaseEmergencyPool() { __gnu_cxx::__freeres(); }

}  // namespace pinwatch
