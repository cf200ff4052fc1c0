// The pieces of the statically linked C++ runtime that the DLL's unload gives back
// or keeps (module_lifetime_win.cpp decides which), one file each.
#pragma once

namespace pinwatch {

// runtime_threads_win.cpp: runs the key destructors for the calling thread's values
// (a thread's exit, the unloading thread at unload), and frees the keys.
void RunThreadKeyDestructors();
void FreeThreadKeys();

// runtime_pool_win.cpp: the exception emergency pool.
void ReleaseEmergencyPool();

// runtime_unwind_win.cpp: registers the module's unwind tables once more, so that
// the teardown's one deregistration leaves them registered.
void RegisterUnwindTablesAgain();

}  // namespace pinwatch
