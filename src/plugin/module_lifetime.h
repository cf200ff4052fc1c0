// The module's unload as the platform reports it. Every unload (FreeLibrary,
// dlclose, the end of the process) destroys the plugin-wide objects, and ~Plugin
// ends the polling. One case needs word from the platform, and only Windows tells
// it: at process exit the system has already ended the polling thread, so there is
// nothing to wait for. Natively no hook is needed: exit() runs the destructors
// while the thread still runs, and ~Plugin stops it as at dlclose.
#pragma once

namespace pinwatch {

// Called by the platform's unload hook, before the static destructors, when the
// process is ending (DLL_PROCESS_DETACH with a non-null reserved argument): the
// plugin's destruction then neither wakes nor waits for the polling thread.
void ModuleEndsWithProcess();

// What the C++ runtime linked into the module keeps for it (on Windows: the thread
// keys of runtime_threads_win.cpp, the emergency pool, the registration of the
// module's unwind tables), at the two ends an unload can take. After a clean unload,
// whose module goes: given back. After a pinned one, whose image stays and may still
// run (a thread returning from a host callback, an export another thread is in):
// kept, so that an exception there is still caught. Natively the module keeps none
// of its own.
void ReleaseRuntimeAtUnload();
void KeepRuntimeForPinnedModule();

}  // namespace pinwatch
