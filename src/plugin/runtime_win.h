// The pieces of the statically linked C++ runtime that the DLL's unload gives back
// or keeps (module_lifetime_win.cpp decides which), one file each.
#pragma once

namespace pinwatch {

// runtime_threads_win.cpp: runs the key destructors for the calling thread's values
// (a thread's exit, the unloading thread at unload), and frees the keys.
void RunThreadKeyDestructors();
void FreeThreadKeys();
// Gives the calling thread the runtime's exception record (an emulated thread-local
// of libstdc++, from the heap at its first use), unless the heap fails a small
// allocation just before: false then. libgcc ends the process when the record's own
// allocation fails, so the record is only asked for once the heap has just given.
// Once per thread and load: later calls on the thread use no heap.
bool GiveThreadItsExceptionRecord();

// runtime_pool_win.cpp: the exception emergency pool.
void ReleaseEmergencyPool();

// runtime_unwind_win.cpp: registers the module's unwind tables once more, so that
// the teardown's one deregistration leaves them registered.
void RegisterUnwindTablesAgain();

}  // namespace pinwatch
