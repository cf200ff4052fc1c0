// The module tests' setup under Wine: Pinwatch.dll by its Wine path; the launcher
// (netns-run.sh --inside) has checked the namespace before the program ran. The
// simulator a test polls comes from the broker (brokered_sim_win.cpp): kept apart,
// so that a program that only loads the module imports no socket library.
#include "support/module_setup.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {

std::string BuiltModulePath() { return WinePathOf(PINWATCH_DLL_PATH); }

std::string QuickTickModulePath() { return WinePathOf(PINWATCH_QUICK_TICK_DLL_PATH); }

bool SocketsStayOnLoopback() { return true; }

}  // namespace pinwatch::test
