// Pinning the module: keeping this module's code and data mapped for the rest of the
// process, also after the host has unloaded it. An unload uses it when a thread of
// the module cannot be ended in time (it sits in a host callback that has not
// returned, or it is the very thread that unloads): that thread will still return
// into the module's code and must find it there.
//
// Contract: callable from any thread, also from inside the module's unload (the
// static destructors, under the Windows loader lock or within dlclose). It does not
// stop the unload: the static destructors still run, so whatever the returning
// thread touches must be kept out of their reach. Cannot be undone. The
// implementation is module_pin_win.cpp or module_pin_posix.cpp.
#pragma once

namespace pinwatch {

// Pins the module that contains this code; true on success.
bool PinModuleForProcessLifetime();

}  // namespace pinwatch
