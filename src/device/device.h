// Device: everything that talks to the LanTick PE-0-8. Between Start and Stop one
// polling thread (ConnKeepaliveProc) runs a pass every DeviceTiming::passMs, on a
// grid from the thread's start (PassClock); every poll period it connects to the
// module, runs one status exchange, hands the input byte to the state callback and
// closes the connection. After each pass that got through it calls the tick callback.
//
// Threads: Configure, SetTiming, the callback setters, Start, Stop, EndForUnload,
// ForgetThread and IsRunning belong to one controlling thread (the host's); the
// setters only while stopped. The callbacks run on the polling thread, the state
// callback with stateLock held; they must not call Stop. No socket call blocks:
// resolving a name, connect, send and receive each wait on the stop signal too, so
// Stop returns promptly whatever the module or the name server does, and once it
// has returned no callback follows.
#pragma once

#include <cstdint>
#include <string>

#include "base/thread.h"
#include "device/device_timing.h"
#include "base/mutex.h"
#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

class PassClock;

using InputStateCallback = void (*)(std::uint8_t state, void* opaque);
using TickCallback = void (*)(void* opaque);

class Device {
 public:
  // Results of ConnectSocket.
  static constexpr int kResolveFailed = -2;
  static constexpr int kSocketFailed = -3;
  static constexpr int kConnectFailed = -4;
  // Stopping was requested while resolving or connecting; not logged.
  static constexpr int kConnectAborted = -5;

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
  // a thread runs stops that one first.
  int Start();
  // Always 0. Returns only after the polling thread has ended. Safe without Start
  // and after a failed Start.
  int Stop();
  // For the module's unload, which may run under the system's loader lock (Windows
  // runs the static destructors there): asks the thread to stop and waits at most
  // `boundMs` until it has left ConnKeepaliveProc and can run no more code of this
  // module, without waiting for the thread's exit. Logs nothing, and leaves the
  // socket library started: it must not be released from within an unload. A
  // callback the thread is in is waited for. Returns false when the bound ran out:
  // the thread then runs on, and nothing of this Device may be destroyed safely.
  bool EndForUnload(int boundMs);
  // For process exit, when the system has already ended every other thread: lets go
  // of the polling thread without waking or waiting for it; nothing it may have held
  // (locks, the socket library) is touched.
  void ForgetThread();
  // A polling thread exists: between a successful Start and Stop.
  bool IsRunning() const { return thread_.IsRunning(); }

 private:
  // What a poll leaves for the rest of its pass.
  enum class PollEnd { kTick, kSkipTick };

  static void RunConnKeepaliveProc(void* device);
  void ConnKeepaliveProc();
  PollEnd Poll();
  int ConnectSocket();
  int CloseSocket();
  // Closes without a shutdown, at the end of a poll.
  void DropSocket();
  void EndThread();
  // Waits until the slot of the next pass begins, or stopping is requested.
  void WaitForNextPass(PassClock& clock);

  // Set by the controlling thread while stopped, read by the polling thread; the
  // thread's creation orders the two.
  std::string host_;
  int port_ = 0;
  // Guarded by stateLock_.
  bool connected_ = false;
  SocketHandle socket_ = kInvalidSocket;
  // Controlling thread only.
  Thread thread_;
  bool libraryStarted_ = false;
  // Atomic inside; written by the controlling thread, read by the polling thread.
  StopSignal stopRequested_;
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
