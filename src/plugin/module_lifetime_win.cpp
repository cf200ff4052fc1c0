// The module's entry point on Windows. It runs under the loader lock, so it does
// nothing but pass on what only it can tell: that the module is loaded (its exports
// then give each thread its exception record first), that the process is ending,
// and that a thread ends. mingw-w64's DllMainCRTStartup calls it before it runs the static
// destructors, on FreeLibrary and at process exit alike.
#include <windows.h>

#include "plugin/inert_module.h"
#include "plugin/module_lifetime.h"
#include "plugin/runtime_win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    pinwatch::SetThreadRecordProvider(&pinwatch::GiveThreadItsExceptionRecord);
  }
  // A non-null `reserved` on detach means process termination: every other thread is
  // gone, possibly in the middle of holding a lock of ours.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    pinwatch::ModuleEndsWithProcess();
  }
  // The runtime's per-thread record of a thread that threw inside the module.
  if (reason == DLL_THREAD_DETACH) {
    pinwatch::RunThreadKeyDestructors();
  }
  return TRUE;
}

namespace pinwatch {

void ReleaseRuntimeAtUnload() {
  // The unloading thread's record first: its keys go next.
  RunThreadKeyDestructors();
  FreeThreadKeys();
  ReleaseEmergencyPool();
}

void KeepRuntimeForPinnedModule() { RegisterUnwindTablesAgain(); }

}  // namespace pinwatch
