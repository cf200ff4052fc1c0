// Natively the C++ runtime keeps nothing per load of the module that an unload would
// have to give back or keep.
#include "plugin/module_lifetime.h"

namespace pinwatch {

void ReleaseRuntimeAtUnload() {}
void KeepRuntimeForPinnedModule() {}

}  // namespace pinwatch
