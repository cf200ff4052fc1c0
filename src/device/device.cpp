// Device: the polling thread, the connection to the module and the start and stop
// of both.
#include "device/device.h"

#include <chrono>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/system.h"
#include "device/name_lookup.h"
#include "device/pass_clock.h"
#include "device/socket_calls.h"
#include "device/status_exchange.h"

namespace pinwatch {
namespace {

// An unload's wait for a thread that will return into code that is about to go:
// as long as it takes, in the units Thread::Release takes.
constexpr int kAsLongAsItTakesMs = 0x7fffffff;

// Connects `socket` to `address` without blocking: waits until the connection
// stands, fails, `deadline` passes or `stop` is requested. On kFailed `*error` holds
// the code to report (the platform's time-out code when the deadline passed).
StepEnd ConnectUntil(SocketHandle socket, const SocketAddress& address, Deadline deadline,
                     const StopSignal& stop, int* error) {
  *error = 0;
  switch (StartConnect(socket, address, error)) {
    case ConnectStart::kConnected:
      return StepEnd::kDone;
    case ConnectStart::kFailed:
      return StepEnd::kFailed;
    case ConnectStart::kInProgress:
      break;
  }
  switch (WaitSocket(socket, SocketWait::kWritable, deadline, &stop)) {
    case WaitResult::kReady:
      *error = PendingSocketError(socket);
      return *error == 0 ? StepEnd::kDone : StepEnd::kFailed;
    case WaitResult::kTimedOut:
      *error = SocketTimeoutError();
      return StepEnd::kFailed;
    case WaitResult::kFailed:
      *error = SocketLastError();
      return StepEnd::kFailed;
    case WaitResult::kStopped:
      break;
  }
  return StepEnd::kStopped;
}

}  // namespace

Device::Device() = default;

Device::~Device() { EndThread(); }

void Device::SetStateCallback(InputStateCallback callback, void* opaque) {
  stateCallback_ = callback;
  stateOpaque_ = opaque;
}

void Device::SetTickCallback(TickCallback callback, void* opaque) {
  tickCallback_ = callback;
  tickOpaque_ = opaque;
}

void Device::SetTiming(const DeviceTiming& timing) {
  timing_ = timing;
  if (timing_.passMs < 1) {
    timing_.passMs = 1;  // the pass count per period divides by it
  }
}

void Device::Configure(const std::string& host, int port, int pollPeriodMs) {
  host_ = host;
  port_ = port;
  pollPeriodMs_ = pollPeriodMs;
}

void Device::StopAnyPolling() {
  // Never two polling threads, checked here alone. In a loop: every Stop logs, and
  // the host may Connect again from any of its lines.
  while (IsRunning()) {
    Stop();
  }
  JoinReleasedThread();
}

int Device::Start() {
  StopAnyPolling();
  int error = 0;
  {
    ScopedLock<Mutex> lock(stateLock_);
    stopRequested_.Reset();
    stoppedFromPollingThread_.store(false);
    letGoForUnload_.store(false);
    pollingEnded_.store(false);
    error = ActiveDeviceSocketCalls().libraryStart();
    if (error == 0) {
      if (!thread_.Start(&Device::RunConnKeepaliveProc, this)) {
        ActiveDeviceSocketCalls().libraryStop();
        return 1;
      }
      libraryStarted_ = true;
    }
  }
  // Logged with no lock held: the host's callback may call back into the module.
  if (error != 0) {
    PINWATCH_LOG("WSAStartup failed: %d", error);
    return 1;
  }
  return 0;
}

int Device::Stop() {
  // Every log line here is a host callback, and the host may call Connect or
  // Disconnect from it: none is made with a lock held, and the thread such a nested
  // call may have started is asked to stop again right before the join.
  PINWATCH_LOG("Disconnect...");
  stopRequested_.Request();
  PINWATCH_LOG("Device: Closing connection");
  {
    ScopedLock<Mutex> lock(stateLock_);
    CloseSocket(SocketEnd::kShutDownFirst);
  }
  PINWATCH_LOG("Device: Waiting for ka thread termination");
  if (thread_.IsJoinable()) {
    stopRequested_.Request();
    thread_.Join();
  }
  PINWATCH_LOG("Device: ka thread terminated");
  // Only a start of our own is matched: the host may hold the library too.
  if (libraryStarted_) {
    ActiveDeviceSocketCalls().libraryStop();
    libraryStarted_ = false;
  }
  return 0;
}

void Device::EndThread() {
  if (thread_.IsJoinable()) {
    stopRequested_.Request();
    thread_.Join();
  }
  if (libraryStarted_) {
    ActiveDeviceSocketCalls().libraryStop();
    libraryStarted_ = false;
  }
}

void Device::JoinReleasedThread() {
  if (thread_.IsJoinable() && stoppedFromPollingThread_.load()) {
    stopRequested_.Request();
    thread_.Join();
  }
}

bool Device::OnPollingThread() const {
  const ThreadId polling = pollingThread_.load();
  return polling != 0 && polling == CurrentThreadId();
}

bool Device::RequestStopFromPollingThread() {
  const bool first = !stoppedFromPollingThread_.exchange(true);
  stopRequested_.Request();
  return first && !letGoForUnload_.load();
}

void Device::ReleaseHost() { PluginHostCallbacks().ShutOutThisThread(); }

bool Device::EndForUnload(int boundMs) {
  // Winsock must not be cleaned up from within an unload (DllMain's rules): one
  // reference of the library stays with the process.
  libraryStarted_ = false;
  letGoForUnload_.store(true);
  if (!thread_.IsJoinable()) {
    return true;
  }
  stopRequested_.Request();
  // The polling thread cannot wait for itself to return from the host's callback.
  if (OnPollingThread()) {
    return false;
  }
  // Watched rather than waited for in the thread: the thread stays ours, so that the
  // caller can still choose between letting it go and waiting on for it.
  const Deadline until = DeadlineAfter(boundMs);
  while (!pollingEnded_.load() && SteadyClock::now() < until) {
    PauseMilliseconds(1);
  }
  return pollingEnded_.load() && thread_.Release(kAsLongAsItTakesMs);
}

void Device::LetThreadGo() {
  if (thread_.IsJoinable()) {
    thread_.Release(0);
  }
}

void Device::WaitForThreadEnd() {
  if (thread_.IsJoinable() && !OnPollingThread()) {
    thread_.Release(kAsLongAsItTakesMs);
  }
}

void Device::ForgetThread() {
  libraryStarted_ = false;
  if (thread_.IsJoinable()) {
    thread_.Release(0);
  }
}

void Device::RunConnKeepaliveProc(void* device) {
  static_cast<Device*>(device)->ConnKeepaliveProc();
}

void Device::ConnKeepaliveProc() {
  // Ends promptly once stopping is requested, also at an unload: every wait of the
  // pass wakes on the request, and a pass cut short logs nothing. What makes it safe
  // to let the thread go at an unload without joining it is in the thread seam.
  pollingThread_.store(CurrentThreadId());
  PINWATCH_LOG("ConnKeepaliveProc Start");
  PassClock clock(std::chrono::steady_clock::now(), timing_.passMs);
  const int passesPerPoll = pollPeriodMs_ / timing_.passMs;
  int passes = passesPerPoll;  // so that the first pass polls at once
  while (!stopRequested_.IsRequested()) {
    bool tick = true;
    if (pollPeriodMs_ > 0) {
      ++passes;
      if (passes >= passesPerPoll) {
        // A failed poll resets the count too: the next attempt waits a full period.
        passes = 0;
        tick = Poll();
      }
    }
    // A pass in which stopping was requested (from a host callback, say) hands
    // nothing more on.
    if (tick && tickCallback_ != nullptr && !stopRequested_.IsRequested()) {
      tickCallback_(tickOpaque_);
    }
    // A poll that failed has waited a pass already: its slot's successor has begun,
    // and the next pass starts at once.
    WaitForNextPass(clock);
  }
  PINWATCH_LOG("ConnKeepaliveProc Exit");
  // The identifier may be given to another thread once this one has ended: neither
  // the gate nor OnPollingThread may go on naming it.
  PluginHostCallbacks().ReadmitThisThread();
  pollingThread_.store(0);
  pollingEnded_.store(true);
}

void Device::WaitForNextPass(PassClock& clock) {
  const auto now = std::chrono::steady_clock::now();
  const auto start = clock.Advance(now);
  if (start > now) {
    stopRequested_.WaitUntil(start);
  }
}

bool Device::Poll() {
  ScopedLock<Mutex> lock(stateLock_);
  if (!ConnectSocket()) {
    stopRequested_.WaitUntil(DeadlineAfter(timing_.passMs));
    return false;
  }
  if (stopRequested_.IsRequested()) {
    // Requested from a host callback of the connect ("Connected to device").
    CloseSocket(SocketEnd::kCloseOnly);
    return false;
  }
  const ExchangeResult result = RunStatusExchange(socket_, host_.c_str(), timing_, stopRequested_);
  if (result.outcome == ExchangeOutcome::kState && stateCallback_ != nullptr) {
    stateCallback_(result.state, stateOpaque_);
  }
  CloseSocket(SocketEnd::kCloseOnly);
  switch (result.outcome) {
    case ExchangeOutcome::kSendFailed:
      stopRequested_.WaitUntil(DeadlineAfter(timing_.passMs));
      return false;
    case ExchangeOutcome::kAborted:
      return false;
    case ExchangeOutcome::kState:
    case ExchangeOutcome::kNoState:
      break;
  }
  return true;
}

bool Device::ConnectSocket() {
  PINWATCH_LOG("Device: Connect to %s:%d", host_.c_str(), port_);
  SocketAddress address;
  int resolveError = 0;
  const StepEnd resolved =
      ResolveUntil(host_.c_str(), port_, DeadlineAfter(timing_.resolveTimeoutMs), stopRequested_,
                   &address, &resolveError);
  if (resolved == StepEnd::kStopped) {
    return false;
  }
  if (resolved == StepEnd::kFailed) {
    PINWATCH_LOG("Failed to resolve host address, WSA error %u",
                 static_cast<unsigned>(resolveError));
    return false;
  }
  socket_ = ActiveDeviceSocketCalls().openStreamSocket(address.family);
  if (socket_ == kInvalidSocket) {
    PINWATCH_LOG("Failed to create socket");
    return false;
  }
  // The send time-out is the exchange's own wait for room (sendTimeoutMs): the socket
  // never blocks, and the socket option for it, which only a blocking send obeys,
  // would cost two round trips to wineserver per poll under Wine.
  int error = 0;
  const StepEnd outcome = ConnectUntil(socket_, address, DeadlineAfter(timing_.connectTimeoutMs),
                                       stopRequested_, &error);
  if (outcome == StepEnd::kStopped) {
    CloseSocket(SocketEnd::kCloseOnly);
    return false;
  }
  if (outcome == StepEnd::kFailed) {
    PINWATCH_LOG("Connection failed, WSA error %d", error);
    CloseSocket(SocketEnd::kCloseOnly);
    return false;
  }
  PINWATCH_LOG("Connected to device");
  return true;
}

void Device::CloseSocket(SocketEnd how) {
  if (socket_ != kInvalidSocket) {
    // Marked invalid first, so nothing uses a handle that is being closed.
    const SocketHandle closing = socket_;
    socket_ = kInvalidSocket;
    if (how == SocketEnd::kShutDownFirst) {
      SocketShutdown(closing);
    }
    SocketClose(closing);
  }
}

}  // namespace pinwatch
