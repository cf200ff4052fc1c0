// The module's entry point on Windows. It runs under the loader lock, so it does
// nothing but pass on the one thing only it can tell: that the process is ending.
// mingw-w64's DllMainCRTStartup calls it before it runs the static destructors, on
// FreeLibrary and at process exit alike.
#include <windows.h>

#include "plugin/module_lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
  // A non-null `reserved` on detach means process termination: every other thread is
  // gone, possibly in the middle of holding a lock of ours.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    pinwatch::ModuleEndsWithProcess();
  }
  return TRUE;
}
