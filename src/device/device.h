// Device: everything that talks to the LanTick PE-0-8. Between Start and Stop one
// polling thread (ConnKeepaliveProc) runs a pass every DeviceTiming::passMs, on a
// grid from the thread's start (PassClock); every poll period it connects to the
// module, runs one status exchange, hands the input byte to the state callback and
// closes the connection. After each pass that got through it calls the tick callback,
// unless stopping has been requested meanwhile.
//
// Threads: Configure, SetTiming, the callback setters, Start, Stop, StopAnyPolling,
// EndForUnload, LetThreadGo, WaitForThreadEnd, ForgetThread and IsRunning belong to
// one controlling thread (the host's); the setters only while stopped. The callbacks run
// on the polling thread, the state callback with stateLock held. A host callback
// made from there may end the polling through RequestStopFromPollingThread, never
// through Stop, which waits for the thread. No socket call blocks: resolving a name,
// connect, send and receive each wait on the stop signal too, so Stop returns
// promptly whatever the module or the name server does, and once it has returned no
// callback follows.
//
// Lock order of the module, from the outside in: the plugin's hostLock, then
// stateLock; HostCallbacks' registry lock is innermost and never held while the host
// is called. The polling thread takes stateLock only for a poll and never waits for
// hostLock (it may only try it): a host thread holds hostLock while it waits for the
// polling thread to end. stateLock is never held while the controlling thread joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "base/thread.h"
#include "device/device_timing.h"
#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

class PassClock;

using InputStateCallback = void (*)(std::uint8_t state, void* opaque);
using TickCallback = void (*)(void* opaque);

class Device {
 public:
  Device();
  // Stops a thread that still runs (silently: no log line) and joins it, so that
  // destruction never leaves a thread behind. Joining must not happen under the
  // Windows loader lock: an unload ends the thread through EndForUnload first.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // An absent (null) callback is not called.
  void SetStateCallback(InputStateCallback callback, void* opaque);
  void SetTickCallback(TickCallback callback, void* opaque);
  void SetTiming(const DeviceTiming& timing);
  // `pollPeriodMs` of 0 or less disables polling; the ticks go on.
  void Configure(const std::string& host, int port, int pollPeriodMs);

  // 0 when polling started; 1 when the socket library cannot be initialised
  // (logged as "WSAStartup failed: %d") or no thread can be created. A Start while
  // a thread runs stops that one first (StopAnyPolling).
  int Start();
  // Stops and joins every polling thread there is, one that a host callback of the
  // stop started included, so that none polls when it returns: what Configure and
  // the setters need first. Logs as Stop does for each running thread, and nothing
  // for one that RequestStopFromPollingThread ended.
  void StopAnyPolling();
  // Always 0. Returns only after the polling thread has ended. Safe without Start
  // and after a failed Start.
  int Stop();
  // For the module's unload, which may run under the system's loader lock (Windows
  // runs the static destructors there), once the caller has shut every thread out
  // of the host gate (HostCallbacks): asks the thread to stop and waits at most
  // `boundMs` until it has left ConnKeepaliveProc and can run no more code of this
  // module, without waiting for the thread's exit; on the polling thread itself it
  // does not wait at all. Logs nothing, and leaves the socket library started: it
  // must not be released from within an unload. A callback the thread is in is
  // waited for. Returns false when the thread could not be ended: it then runs on,
  // and is still this Device's until LetThreadGo or WaitForThreadEnd.
  bool EndForUnload(int boundMs);
  // After an EndForUnload that returned false, where the code the thread returns
  // into stays mapped: the thread ends by itself, and nothing of this Device may be
  // destroyed.
  void LetThreadGo();
  // After an EndForUnload that returned false, where that code would go: waits, as
  // long as it takes, until the thread can run no more code of this module (as
  // EndForUnload does, without its bound). Not on the polling thread, which cannot
  // wait for itself: there it does nothing.
  void WaitForThreadEnd();
  // For an unload that must leave everything as it is, since a host thread is still
  // inside an export and may be using this Device: asks the thread to stop, touching
  // nothing else. Safe from any thread.
  void LetGoForUnload() {
    letGoForUnload_.store(true);
    stopRequested_.Request();
  }
  // For process exit, when the system has already ended every other thread: lets go
  // of the polling thread without waking or waiting for it; nothing it may have held
  // (locks, the socket library) is touched.
  void ForgetThread();
  // Polling: between a successful Start and the Stop, RequestStopFromPollingThread
  // or EndForUnload that ends it.
  bool IsRunning() const {
    return thread_.IsJoinable() && !stoppedFromPollingThread_.load() && !letGoForUnload_.load();
  }

  // The caller is the polling thread (inside a host callback, say).
  bool OnPollingThread() const;
  // For a call on the polling thread, which cannot wait for itself: asks the thread
  // to end once the host callback it is in has returned, without waiting; the
  // controlling thread's next Start or Stop joins it. True the first time only, and
  // not once an unload has let go of the thread. Nothing is logged, and the host is
  // called on until ReleaseHost.
  bool RequestStopFromPollingThread();
  // Joins, silently, a thread that RequestStopFromPollingThread ended; it may still
  // be on its way back from the host's callback. Configure and the setters need it
  // first. Controlling thread only.
  void JoinReleasedThread();
  // From the polling thread, after RequestStopFromPollingThread: shuts the thread
  // out of the host gate (HostCallbacks), so that it calls the host no more, also in
  // the rest of the poll it is in. It readmits itself as its last step.
  void ReleaseHost();

 private:
  static void RunConnKeepaliveProc(void* device);
  void ConnKeepaliveProc();
  // One poll; whether its pass ends with a tick (not after a failed connect or
  // send, nor once stopping is requested).
  bool Poll();
  // Resolves, opens and connects socket_; false after a failure (logged) or a stop
  // request (not logged), with no socket left open.
  bool ConnectSocket();
  // Stop shuts the connection down before closing it; a poll's own end closes it
  // alone.
  enum class SocketEnd { kShutDownFirst, kCloseOnly };
  // Closes socket_, if open, and marks it closed.
  void CloseSocket(SocketEnd how);
  void EndThread();
  // Waits until the slot of the next pass begins, or stopping is requested.
  void WaitForNextPass(PassClock& clock);

  // Set by the controlling thread while stopped, read by the polling thread; the
  // thread's creation orders the two.
  std::string host_;
  int port_ = 0;
  // Guarded by stateLock_.
  SocketHandle socket_ = kInvalidSocket;
  // Controlling thread only.
  Thread thread_;
  bool libraryStarted_ = false;
  // Atomic inside; written by either thread, read by the polling thread.
  StopSignal stopRequested_;
  // Written by the polling thread at its start and end, read by any caller.
  std::atomic<ThreadId> pollingThread_{0};
  // Set by RequestStopFromPollingThread, reset by Start.
  std::atomic<bool> stoppedFromPollingThread_{false};
  // Set by EndForUnload and LetGoForUnload, reset by Start while no thread runs.
  std::atomic<bool> letGoForUnload_{false};
  // Set by the polling thread as the last step of ConnKeepaliveProc; cleared by Start.
  std::atomic<bool> pollingEnded_{false};
  // Serialises a whole poll against Start and Stop.
  Mutex stateLock_;
  // Set by the controlling thread while stopped, like host_.
  InputStateCallback stateCallback_ = nullptr;
  void* stateOpaque_ = nullptr;
  TickCallback tickCallback_ = nullptr;
  void* tickOpaque_ = nullptr;
  int pollPeriodMs_ = -1;
  DeviceTiming timing_;
};

}  // namespace pinwatch
