// Name lookups through GetAddrInfoExW with an OVERLAPPED event and no completion
// routine: the system resolves on a thread of its own and sets the event, and no
// code of this module runs on that thread. The wait watches the event and the stop
// event in one WaitForMultipleObjects. The system hands back no cancel handle for
// such a lookup everywhere (Wine gives none), so a stop walks away from it instead.
//
// A lookup walked away from still runs after the host's FreeLibrary: its work sits
// in the system's thread pool and returns into ws2_32's code when it ends. In a host
// that does not use ws2_32 itself this module holds the only reference to it, and
// the unload would unmap that code under the lookup: the first lookup pins ws2_32
// for the life of the process, before it is queued.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <new>

#include "device/name_lookup.h"
#include "device/native_event_win.h"

// Declared by newer SDKs only (Windows 8 and later).
extern "C" INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);

namespace pinwatch {
namespace {

// Keeps ws2_32 mapped until the process ends; tried until it holds.
void KeepSocketLibraryForLookups() {
  static std::atomic<bool> kept{false};
  if (kept.load()) {
    return;
  }
  HMODULE library = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&GetAddrInfoExW), &library) != 0) {
    kept.store(true);
  }
}

class ExLookup final : public NameLookup {
 public:
  // Everything the system's thread writes (the OVERLAPPED, the result pointer) and
  // the texts it reads live in here until the end.
  ExLookup(wchar_t* name, int port) : name_(name), port_(port) {
    hints_.ai_family = AF_INET;
    hints_.ai_socktype = SOCK_STREAM;
  }
  ~ExLookup() override {
    if (overlapped_.hEvent != nullptr) {
      CloseHandle(overlapped_.hEvent);
    }
    delete[] name_;
  }
  ExLookup(const ExLookup&) = delete;
  ExLookup& operator=(const ExLookup&) = delete;

  // 0 once under way (or answered already), or the system's code.
  int Begin() {
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped_.hEvent == nullptr) {
      return WSA_NOT_ENOUGH_MEMORY;
    }
    KeepSocketLibraryForLookups();
    HANDLE cancel = nullptr;
    const INT rc = GetAddrInfoExW(name_, nullptr, NS_ALL, nullptr, &hints_, &result_, nullptr,
                                  &overlapped_, nullptr, &cancel);
    if (rc == WSA_IO_PENDING) {
      return 0;
    }
    if (rc == NO_ERROR) {
      answeredAtOnce_ = true;
      return 0;
    }
    return rc;
  }

  WaitResult Wait(Deadline deadline, const StopSignal& stop) override {
    const StopSignal::NativeWait waiting(stop);
    if (stop.IsRequested()) {
      return WaitResult::kStopped;
    }
    if (answeredAtOnce_) {
      return WaitResult::kReady;
    }
    HANDLE handles[2] = {overlapped_.hEvent, nullptr};
    DWORD count = 1;
    if (waiting.event() != kNoNativeEvent) {
      handles[count++] = EventHandle(waiting.event());
    }
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(count, handles, FALSE,
                                                static_cast<DWORD>(TimeoutMsUntil(deadline)));
      if (stop.IsRequested()) {
        return WaitResult::kStopped;
      }
      if (woke == WAIT_OBJECT_0) {
        return WaitResult::kReady;
      }
      if (woke == WAIT_FAILED) {
        return WaitResult::kFailed;
      }
      // The system's timer may end a wait a little before its deadline.
      if (SteadyClock::now() >= deadline) {
        return WaitResult::kTimedOut;
      }
    }
  }

  int Finish(SocketAddress* address) override {
    int error = answeredAtOnce_ ? NO_ERROR : GetAddrInfoExOverlappedResult(&overlapped_);
    if (error == NO_ERROR) {
      const ADDRINFOEXW* found = result_;
      if (found == nullptr || found->ai_family != AF_INET ||
          found->ai_addrlen < sizeof(sockaddr_in)) {
        error = WSAHOST_NOT_FOUND;
      } else if (address != nullptr) {
        sockaddr_in in{};
        std::memcpy(&in, found->ai_addr, sizeof in);
        in.sin_port = htons(static_cast<u_short>(port_));
        std::memcpy(address->bytes, &in, sizeof in);
        address->family = AF_INET;
        address->length = static_cast<int>(sizeof in);
      }
    }
    if (result_ != nullptr) {
      FreeAddrInfoExW(result_);
    }
    delete this;
    return error;
  }

 private:
  wchar_t* name_;
  int port_;
  ADDRINFOEXW hints_{};
  ADDRINFOEXW* result_ = nullptr;
  OVERLAPPED overlapped_{};
  bool answeredAtOnce_ = false;
};

}  // namespace

NameLookup* StartSystemNameLookup(const char* host, int port, int* error) {
  // The name in the system's code page, as getaddrinfo would read it.
  const int length = MultiByteToWideChar(CP_ACP, 0, host, -1, nullptr, 0);
  if (length <= 0) {
    *error = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  wchar_t* name = new (std::nothrow) wchar_t[static_cast<std::size_t>(length)];
  ExLookup* lookup = name != nullptr ? new (std::nothrow) ExLookup(name, port) : nullptr;
  if (lookup == nullptr) {
    delete[] name;
    *error = ResolveTimeoutError();
    return nullptr;
  }
  MultiByteToWideChar(CP_ACP, 0, host, -1, name, length);
  *error = lookup->Begin();
  if (*error != 0) {
    delete lookup;  // never under way: nobody else holds it
    return nullptr;
  }
  return lookup;
}

}  // namespace pinwatch
