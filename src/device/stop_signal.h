// StopSignal: what makes the polling thread end, and what every wait of the device
// link is woken by. A wait on the signal alone (WaitUntil, the pause between passes)
// sleeps on the module's condition variable (stop_signal.cpp); beside it the signal
// has a manual-reset event of the platform (an eventfd natively, an event object on
// Windows), so that one wait of the system can watch it together with a socket or a
// name lookup: a plain sleep would make Stop sit out its full length. The event is
// set only for such a wait (NativeWait) and cleared only after it was set.
//
// Contract: Request, Reset and IsRequested may be called from any thread; WaitUntil
// blocks the calling thread only. Reset is for a fresh start, when no thread waits.
// What a thread wrote before Request is visible to a thread that has seen the
// request. Should the system have no event to give (out of handles), the flag and
// WaitUntil still work but the waits on sockets and lookups run to their deadline:
// every wait is bounded, so a stop is then late, never lost.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/deadline.h"

namespace pinwatch {

// The platform's waitable object: an eventfd, or an event HANDLE on Windows.
using NativeEvent = std::intptr_t;
inline constexpr NativeEvent kNoNativeEvent = -1;

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the request and wakes every waiter, the socket waits among them; it stays
  // set until Reset.
  void Request();
  void Reset();
  bool IsRequested() const { return requested_.load(); }

  // Waits until `deadline`; returns at once when stopping is requested. Returns
  // whether it is.
  bool WaitUntil(Deadline deadline) const;

  // For the platform's own waits on the signal together with a socket or a lookup.
  // While one is in scope, Request also sets the native event; without a waiter it
  // leaves the event alone, and Reset then has nothing to clear: under Wine each is
  // a round trip to wineserver, on the way of Disconnect and of the next Connect.
  // Look at IsRequested after making one and before each wait.
  class NativeWait {
   public:
    explicit NativeWait(const StopSignal& signal) : signal_(signal) { ++signal_.nativeWaiters_; }
    ~NativeWait() { --signal_.nativeWaiters_; }
    NativeWait(const NativeWait&) = delete;
    NativeWait& operator=(const NativeWait&) = delete;
    // kNoNativeEvent when there is none.
    NativeEvent event() const { return signal_.native_; }

   private:
    const StopSignal& signal_;
  };

 private:
  // Sets the native event when a NativeWait may be waiting on it. Request's store of
  // requested_ and a waiter's count, then its look at requested_, are sequentially
  // consistent: either the waiter sees the request or Request sees the waiter.
  void SetNativeIfWaited();
  // The platform's half of the native event (stop_signal_<platform>.cpp): set it,
  // clear it. Called only with an event there.
  static void SetNativeEvent(NativeEvent event);
  static void ClearNativeEvent(NativeEvent event);

  std::atomic<bool> requested_{false};
  NativeEvent native_ = kNoNativeEvent;
  mutable std::atomic<int> nativeWaiters_{0};
  // The native event is set: Reset clears it.
  std::atomic<bool> nativeSet_{false};
};

}  // namespace pinwatch
