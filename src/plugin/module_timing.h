// The device timing of a module build, defined once per module, as a constant: the
// product's values in module_timing.cpp (DeviceTiming's own). A test build of the module
// links a definition of its own with shorter passes instead, so that the 1000
// ticks before the link goes down take a second or two rather than 20 s, for the
// tests of what happens then (not of when).
#pragma once

#include "device/device_timing.h"

namespace pinwatch {

extern const DeviceTiming kModuleDeviceTiming;

}  // namespace pinwatch
