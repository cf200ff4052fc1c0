// The product's device timing (module_timing.h).
#include "plugin/module_timing.h"

namespace pinwatch {

// constexpr: set before any code of the module runs (the plugin is built while the
// module loads).
constexpr DeviceTiming kModuleDeviceTiming{};

}  // namespace pinwatch
