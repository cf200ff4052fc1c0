// Module pin on Windows: the loader's own pin, which holds also when it is asked for
// inside DLL_PROCESS_DETACH (the FreeLibrary that is under way then leaves the
// module mapped).
#include <windows.h>

#include "base/module_pin.h"

namespace pinwatch {

bool PinModuleForProcessLifetime() {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&PinModuleForProcessLifetime), &module) != 0;
}

}  // namespace pinwatch
