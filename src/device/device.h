// Device: everything that talks to the LanTick PE-0-8. Between Start and Stop one
// polling thread (ConnKeepaliveProc) runs a pass every DeviceTiming::passMs; every
// poll period it connects to the module, runs one status exchange, hands the input
// byte to the state callback and closes the connection. After each pass that got
// through it calls the tick callback.
//
// Threads: Configure, SetTiming, the callback setters, Start, Stop and IsRunning
// belong to one controlling thread (the host's); the setters only while stopped.
// The callbacks run on the polling thread, the state callback with stateLock held;
// they must not call Stop. No socket call blocks: resolving a name, connect, send
// and receive each wait on the stop signal too, so Stop returns promptly whatever
// the module or the name server does, and once it has returned no callback follows.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "device/device_timing.h"
#include "device/mutex.h"
#include "device/socket.h"
#include "device/stop_signal.h"

namespace pinwatch {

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
  // Stops a thread that still runs (silently: no log line) so that destruction never
  // leaves a thread behind.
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
  // A polling thread exists: between a successful Start and Stop.
  bool IsRunning() const { return thread_.joinable(); }

 private:
  // What a poll leaves for the rest of its pass.
  enum class PollEnd { kTick, kSkipTick };

  void ConnKeepaliveProc();
  PollEnd Poll();
  int ConnectSocket();
  int CloseSocket();
  // Closes without a shutdown, at the end of a poll.
  void DropSocket();
  void EndThread();

  // Set by the controlling thread while stopped, read by the polling thread; the
  // thread's creation orders the two.
  std::string host_;
  int port_ = 0;
  // Guarded by stateLock_.
  bool connected_ = false;
  SocketHandle socket_ = kInvalidSocket;
  // Controlling thread only.
  std::thread thread_;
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
