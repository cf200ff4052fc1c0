// The silent name server as a process of its own, for a test program that must not
// import the socket library itself. Usage: wine_silent_name_server READY ASKED ANSWER
// (names of events the test made): sets READY once bound at 127.0.0.1:53, ASKED once
// a query has arrived, and answers every query waiting once ANSWER is set. Exit code
// 0 when it got that far.
#include <windows.h>

#include <chrono>

#include "support/silent_name_server.h"

namespace {

constexpr DWORD kWaitMs = 120000;

HANDLE OpenNamed(const char* name) {
  return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  const HANDLE ready = OpenNamed(argv[1]);
  const HANDLE asked = OpenNamed(argv[2]);
  const HANDLE answer = OpenNamed(argv[3]);
  pinwatch::test::SilentNameServer server;
  if (ready == nullptr || asked == nullptr || answer == nullptr || !server.bound()) {
    return 3;
  }
  SetEvent(ready);
  if (!server.WaitForQuery(std::chrono::milliseconds(kWaitMs))) {
    return 4;
  }
  SetEvent(asked);
  if (WaitForSingleObject(answer, kWaitMs) != WAIT_OBJECT_0) {
    return 5;
  }
  server.Answer();
  return 0;
}
