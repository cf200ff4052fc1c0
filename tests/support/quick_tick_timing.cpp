// The device timing of the module's quick-tick test build (QuickTickModulePath):
// the product's, but passes of 2 ms instead of 20 ms.
#include "plugin/module_timing.h"

namespace pinwatch {

// constexpr: set before any code of the module runs.
constexpr DeviceTiming kModuleDeviceTiming{/*passMs=*/2};

}  // namespace pinwatch
