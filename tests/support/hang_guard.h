// What a module test does about a call that may hang or leave the module behind, the
// same on both platforms: a hung call cannot be unwound (it may hold a lock of the
// module or the loader), so the test reports it and ends the process at once; and
// what a module abandoned by its unload keeps is kept out of the leak check.
#pragma once

#include <chrono>
#include <functional>

namespace pinwatch::test {

// Prints "FAILED: <what> did not return within <bound> s" and ends the process.
[[noreturn]] void FailHung(const char* what, std::chrono::seconds bound);
// Ends the process at once, skipping its usual end, which may wait for what hung.
[[noreturn]] void EndHungProcess();

// Runs `call` on a thread of its own (the host's, for the module) and waits for it
// at most `bound`; FailHung past it.
void RunBounded(const char* what, std::chrono::seconds bound, const std::function<void()>& call);

// A module whose polling thread the unload could not end stays behind for good, with
// what it allocated, in storage the loader no longer lists: a leak check would report
// it. Allocations of the calling thread from here on are not checked (natively, in
// LeakSanitizer's builds; there is nothing to do elsewhere).
void KeepWhatAnAbandonedModuleHoldsFromTheLeakCheck();

}  // namespace pinwatch::test
