// The floors' platform pieces over Win32: CreateThread, an event object to wake a
// waiting thread, Sleep, Winsock with select, and the process's CPU time.
#include "floors_platform.h"

#include <windows.h>
#include <winsock2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "exchange_text.h"
#include "floors.h"
#include "support/process_census.h"
#include "wine/process_usage_win.h"

namespace pinwatch::bench {
namespace {

constexpr long kStepTimeoutMs = 3000;

enum class Ready { kRead, kWrite };

// Whether `socket` became ready within the step time-out. A connect that failed
// shows in the exception set, not the writable one, so it needs no SO_ERROR.
bool WaitReady(SOCKET socket, Ready which) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval timeout{kStepTimeoutMs / 1000, (kStepTimeoutMs % 1000) * 1000};
  const bool read = which == Ready::kRead;
  return ::select(0, read ? &ready : nullptr, read ? nullptr : &ready, read ? nullptr : &failed,
                  &timeout) > 0 &&
         FD_ISSET(socket, &ready);
}

}  // namespace

// The work a poll is made of, in the least number of calls: the connect, one send
// of the request, and receives until the module closes; `nonBlocking` waits only
// when a call says it would block.
bool Exchange(int port, bool nonBlocking, std::uint8_t* state) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    return false;
  }
  u_long mode = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = !nonBlocking || ::ioctlsocket(socket, FIONBIO, &mode) == 0;
  ok = ok &&
       (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        (nonBlocking && ::WSAGetLastError() == WSAEWOULDBLOCK && WaitReady(socket, Ready::kWrite)));
  const int length = static_cast<int>(kStatusRequestLength);
  ok = ok && ::send(socket, kStatusRequest, length, 0) == length;
  char reply[kReplyCapacity];
  int received = 0;
  const int capacity = static_cast<int>(sizeof reply) - 1;
  while (ok && received < capacity) {
    const int n = ::recv(socket, reply + received, capacity - received, 0);
    if (n == 0) {
      break;
    }
    if (n > 0) {
      received += n;
    } else {
      ok = nonBlocking && ::WSAGetLastError() == WSAEWOULDBLOCK && WaitReady(socket, Ready::kRead);
    }
  }
  ::closesocket(socket);
  reply[received] = '\0';
  return ok && ReadInputs(reply, state);
}

namespace {

DWORD WINAPI ThreadProcedure(void* opaque) {
  static_cast<FloorThread*>(opaque)->Run();
  return 0;
}

// Under Wine this process is a Linux process whose threads' run time the kernel
// keeps to the nanosecond (the first field of /proc/PID/task/*/schedstat, reached
// through drive Z:); GetProcessTimes counts in 10 ms ticks there, too coarse for
// windows of seconds. Wine opens files in wineserver, so /proc/self would be the
// server's: the process is found instead as the one whose first argument is this
// program's file. A thread that has ended drops out of the task list, so the sum
// is kept across calls: each call adds what every thread has run since the last
// one, and a thread that is gone keeps what it had run by then. (Otherwise a
// thread of Wine's own that ends inside a window, such as a worker of an earlier
// benchmark's name lookups, would take its whole run time off that window.)

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// The Linux pid of this process under Wine; 0 when there is none or more than one.
int FindWineUnixPid() {
  char own[MAX_PATH + 1] = {};
  ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  const std::string ownName = BaseName(own);
  WIN32_FIND_DATAA entry;
  const HANDLE found = ::FindFirstFileA("Z:\\proc\\*", &entry);
  if (found == INVALID_HANDLE_VALUE) {
    return 0;
  }
  int pid = 0;
  int matches = 0;
  do {
    const char* name = entry.cFileName;
    if (name[0] < '0' || name[0] > '9') {
      continue;
    }
    std::FILE* file = std::fopen((std::string("Z:\\proc\\") + name + "\\cmdline").c_str(), "rb");
    if (file == nullptr) {
      continue;
    }
    char first[MAX_PATH + 1] = {};
    const std::size_t length = std::fread(first, 1, MAX_PATH, file);
    std::fclose(file);
    if (length > 0 && BaseName(first) == ownName) {
      pid = std::atoi(name);
      ++matches;
    }
  } while (::FindNextFileA(found, &entry));
  ::FindClose(found);
  return matches == 1 ? pid : 0;
}

bool WineTaskCpuSeconds(double* seconds) {
  static const int pid = FindWineUnixPid();
  if (pid == 0) {
    return false;
  }
  const std::string tasks = "Z:\\proc\\" + std::to_string(pid) + "\\task\\";
  WIN32_FIND_DATAA entry;
  const HANDLE found = ::FindFirstFileA((tasks + "*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) {
    return false;
  }
  static std::map<std::string, unsigned long long> lastRun;  // by task id
  static unsigned long long nanoseconds = 0;
  int counted = 0;
  do {
    if (entry.cFileName[0] == '.') {
      continue;
    }
    if (std::FILE* file = std::fopen((tasks + entry.cFileName + "\\schedstat").c_str(), "rb")) {
      unsigned long long run = 0;
      if (std::fscanf(file, "%llu", &run) == 1) {
        unsigned long long& last = lastRun[entry.cFileName];
        // A smaller figure is a new thread that got the id of one that ended.
        nanoseconds += run >= last ? run - last : run;
        last = run;
        ++counted;
      }
      std::fclose(file);
    }
  } while (::FindNextFileA(found, &entry));
  ::FindClose(found);
  *seconds = static_cast<double>(nanoseconds) * 1e-9;
  return counted > 0;
}

}  // namespace

bool FloorThread::Start(Body body, void* opaque) {
  body_ = body;
  opaque_ = opaque;
  const HANDLE thread = ::CreateThread(nullptr, 0, &ThreadProcedure, this, 0, nullptr);
  handle_ = reinterpret_cast<std::uintptr_t>(thread);
  return thread != nullptr;
}

void FloorThread::Join() {
  const HANDLE thread = reinterpret_cast<HANDLE>(handle_);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
}

WakeEvent::WakeEvent() {
  const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  valid_ = event != nullptr;
  handles_[0] = reinterpret_cast<std::intptr_t>(event);
}

WakeEvent::~WakeEvent() {
  if (valid_) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handles_[0]));
  }
}

void WakeEvent::Wait() { ::WaitForSingleObject(reinterpret_cast<HANDLE>(handles_[0]), INFINITE); }

bool WakeEvent::Set() { return ::SetEvent(reinterpret_cast<HANDLE>(handles_[0])) != 0; }

void SleepOnePass() { ::Sleep(20); }

bool ReadWholeFile(const std::string& path) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  ::CloseHandle(file);
  return true;
}

namespace {

BOOL CALLBACK KeepFirstMonitor(HMONITOR, HDC, LPRECT area, LPARAM found) {
  *reinterpret_cast<RECT*>(found) = *area;
  return FALSE;
}

}  // namespace

void AskScreenSize() {
  RECT primary{};
  ::EnumDisplayMonitors(nullptr, nullptr, &KeepFirstMonitor, reinterpret_cast<LPARAM>(&primary));
}

bool StartSocketLibrary() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

double ProcessCpuSeconds() {
  double taskSeconds = 0;
  if (WineTaskCpuSeconds(&taskSeconds)) {
    return taskSeconds;
  }
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return 0;
  }
  const auto seconds = [](const FILETIME& t) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) * 1e-7;  // 100 ns units
  };
  return seconds(kernel) + seconds(user);
}

Holdings TakeHoldings() {
  return {test::ThreadCount(), test::OpenHandleCount(),
          static_cast<double>(test::CommittedPrivateBytes()) / 1024};
}

}  // namespace pinwatch::bench
