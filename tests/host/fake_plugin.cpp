// A stand-in plugin for the harness's tests: the 16 exports with the host's
// calling convention, and a worker thread that calls back the way a polling
// thread does, so pinwatch-host can be run end to end without a network.
//
// Built in variants: FAKE_PLUGIN_WITHOUT_RING leaves out the Ring export;
// FAKE_PLUGIN_MISBEHAVES hands a wrong cookie to the variable callbacks and
// returns unusual results from Connect (1) and Disconnect (7).
//
// The polls of the first pass follow FAKE_PLUGIN_POLLS, one letter each, logged
// the way Pinwatch logs them: 'a' answered (the state and link variables), 'r'
// refused (a connection failure), 'n' a reply without the tag, 'o' still open when
// Disconnect comes; "-" makes
// no poll at all. Unset: "a".
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>

#include "pinwatch/plugin_api.h"

namespace {

void* hostCookie = nullptr;
LogCallback hostLog = nullptr;
SetVariableCallback hostSet = nullptr;
ClearVariableCallback hostClear = nullptr;
PhoneCapabilities capabilities = {0, 0};

#ifdef FAKE_PLUGIN_MISBEHAVES
constexpr int kConnectResult = 1;
constexpr int kDisconnectResult = 7;
void* VariableCookie() { return static_cast<char*>(hostCookie) + 1; }
#else
constexpr int kConnectResult = 0;
constexpr int kDisconnectResult = 0;
void* VariableCookie() { return hostCookie; }
#endif

void HostLog(const char* text) {
  if (hostLog != nullptr) {
    hostLog(hostCookie, text);
  }
}

void HostSet(const char* name, const char* value) {
  if (hostSet != nullptr) {
    hostSet(VariableCookie(), name, value);
  }
}

void HostClear(const char* name) {
  if (hostClear != nullptr) {
    hostClear(VariableCookie(), name);
  }
}

// The worker: one "poll" at once, then idle until Disconnect.
std::mutex workerMutex;
std::condition_variable workerWake;
bool firstPassDone = false;  // guarded by workerMutex
bool stopRequested = false;  // guarded by workerMutex
std::thread worker;

void Poll(char kind) {
  if (kind == '-') {
    return;
  }
  HostLog("<fake_plugin> Device: Connect to 127.0.0.1:80\n");
  switch (kind) {
    case 'a':
      HostLog("<fake_plugin> Connected to device\n");
      HostSet("fakeState", "165");
      HostLog("<fake_plugin> Value: 165\n\n");  // like the plugin's log lines: two newlines
      HostSet("fakeConn", "1");
      break;
    case 'r':
      HostLog("<fake_plugin> Connection failed, WSA error 10061\n");
      break;
    case 'n':
      HostLog("<fake_plugin> Connected to device\n");
      HostLog("<fake_plugin> RX: <in> state not found\n\n");
      break;
    default:
      break;
  }
}

void WorkerMain() {
  const char* polls = std::getenv("FAKE_PLUGIN_POLLS");
  for (const char* kind = polls != nullptr ? polls : "a"; *kind != '\0'; ++kind) {
    Poll(*kind);
  }
  std::unique_lock<std::mutex> lock(workerMutex);
  firstPassDone = true;
  workerWake.notify_all();
  workerWake.wait(lock, [] { return stopRequested; });
}

}  // namespace

extern "C" {

PINWATCH_EXPORT void PINWATCH_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* out) {
  out->first = 1;
  out->second = 0;
}

PINWATCH_EXPORT void PINWATCH_CALL SetCallbacks(void* cookie, LogCallback log, OpaqueHostCallback,
                                                OpaqueHostCallback) {
  hostCookie = cookie;
  hostLog = log;
  HostLog("Fake plugin loaded\n");
}

PINWATCH_EXPORT void PINWATCH_CALL GetPhoneCapabilities(PhoneCapabilities** out) {
  *out = &capabilities;
}

PINWATCH_EXPORT int PINWATCH_CALL ShowSettings(void*) { return 1; }

PINWATCH_EXPORT int PINWATCH_CALL Connect() {
  HostLog("<fake_plugin> Connect\n\n");
  {
    std::lock_guard<std::mutex> lock(workerMutex);
    firstPassDone = false;
    stopRequested = false;
  }
  worker = std::thread(WorkerMain);
  // The first pass is over before Connect returns: the tests see a fixed order.
  std::unique_lock<std::mutex> lock(workerMutex);
  workerWake.wait(lock, [] { return firstPassDone; });
  return kConnectResult;
}

PINWATCH_EXPORT int PINWATCH_CALL Disconnect() {
  if (worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(workerMutex);
      stopRequested = true;
    }
    workerWake.notify_all();
    worker.join();
  }
  HostSet("fakeConn", "0");
  HostClear("fakeState");
  HostLog("<fake_plugin> Disconnect\n");
  return kDisconnectResult;
}

PINWATCH_EXPORT int PINWATCH_CALL GetPhoneSettings(PhoneSettings* settings) {
  settings->first = 1;
  capabilities.settingsRead = 1;
  return 0;
}

PINWATCH_EXPORT int PINWATCH_CALL SavePhoneSettings(PhoneSettings*) { return 0; }
PINWATCH_EXPORT int PINWATCH_CALL SetRegistrationState(int) { return 0; }
PINWATCH_EXPORT int PINWATCH_CALL SetCallState(int, int) { return 0; }
#ifndef FAKE_PLUGIN_WITHOUT_RING
PINWATCH_EXPORT int PINWATCH_CALL Ring(int) { return 0; }
#endif
PINWATCH_EXPORT void PINWATCH_CALL SetPagingTxCallback(OpaqueHostCallback) {}
PINWATCH_EXPORT int PINWATCH_CALL SetPagingTxState(int) { return 0; }
PINWATCH_EXPORT void PINWATCH_CALL SetClearDialCallback(OpaqueHostCallback) {}
PINWATCH_EXPORT void PINWATCH_CALL SetSetVariableCallback(SetVariableCallback callback) {
  hostSet = callback;
}
PINWATCH_EXPORT void PINWATCH_CALL SetClearVariableCallback(ClearVariableCallback callback) {
  hostClear = callback;
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&SetCallbacks), SetCallbacksFn>);
static_assert(std::is_same_v<decltype(&Connect), ConnectFn>);
static_assert(std::is_same_v<decltype(&SetSetVariableCallback), SetSetVariableCallbackFn>);
