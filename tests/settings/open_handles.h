// The handles (file descriptors natively) this process has open, for tests that
// check that a failing piece of code closes what it opened. One implementation per
// platform: open_handles_posix.cpp here, tests/wine/process_usage_win.cpp on Windows.
#pragma once

namespace pinwatch::test {

// Handles this process has open; -1 when the system does not say.
long OpenHandleCount();

}  // namespace pinwatch::test
