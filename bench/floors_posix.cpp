// The floors' platform pieces over POSIX: pthreads, a pipe to wake a waiting
// thread, nanosleep, poll, BSD sockets and getrusage.
#include "floors_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "exchange_text.h"
#include "floors.h"
#include "support/process_census.h"

namespace pinwatch::bench {
namespace {

// Limits one poll, not a whole exchange: a reply that arrives in several pieces gets a fresh 3 s
// before each one.
constexpr int kStepTimeoutMs = 3000;

// Whether `fd` became ready for `events` alone within the step time-out: a connect
// that failed shows as POLLERR beside POLLOUT, so it needs no SO_ERROR.
bool WaitReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  int n = 0;
  while ((n = ::poll(&entry, 1, kStepTimeoutMs)) < 0 && errno == EINTR) {
  }
  return n > 0 && entry.revents == events;
}

}  // namespace

// The work a poll is made of, in the least number of calls: the connect, one send
// of the request, and receives until the module closes; `nonBlocking` waits only
// when a call says it would block.
bool Exchange(int port, bool nonBlocking, std::uint8_t* state) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            (nonBlocking && errno == EINPROGRESS && WaitReady(fd, POLLOUT));
  ok = ok && ::send(fd, kStatusRequest, kStatusRequestLength, MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(kStatusRequestLength);
  char reply[kReplyCapacity];
  std::size_t received = 0;
  while (ok && received < sizeof reply - 1) {
    const ssize_t n = ::recv(fd, reply + received, sizeof reply - 1 - received, 0);
    if (n == 0) {
      break;
    }
    if (n > 0) {
      received += static_cast<std::size_t>(n);
    } else {
      ok = errno == EINTR || (nonBlocking && errno == EAGAIN && WaitReady(fd, POLLIN));
    }
  }
  ::close(fd);
  reply[received] = '\0';
  return ok && ReadInputs(reply, state);
}

namespace {

void* ThreadProcedure(void* opaque) {
  static_cast<FloorThread*>(opaque)->Run();
  return nullptr;
}

}  // namespace

bool FloorThread::Start(Body body, void* opaque) {
  body_ = body;
  opaque_ = opaque;
  pthread_t thread;
  // The new thread reads body_ and opaque_ through this object, so both are set before it is
  // created, and the object must stay in place until Join.
  if (::pthread_create(&thread, nullptr, &ThreadProcedure, this) != 0) {
    return false;
  }
  handle_ = static_cast<std::uintptr_t>(thread);
  return true;
}

// Needs a Start that returned true; otherwise handle_ names no thread.
void FloorThread::Join() { ::pthread_join(static_cast<pthread_t>(handle_), nullptr); }

WakeEvent::WakeEvent() {
  int fds[2];
  valid_ = ::pipe2(fds, O_CLOEXEC) == 0;
  if (valid_) {
    handles_[0] = fds[0];
    handles_[1] = fds[1];
  }
}

WakeEvent::~WakeEvent() {
  if (valid_) {
    ::close(static_cast<int>(handles_[0]));
    ::close(static_cast<int>(handles_[1]));
  }
}

// The byte stays in the pipe, so a Set that comes before the Wait is not lost.
void WakeEvent::Wait() {
  pollfd entry{static_cast<int>(handles_[0]), POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::Set() {
  const char wake = 1;
  return ::write(static_cast<int>(handles_[1]), &wake, 1) == 1;
}

void SleepOnePass() {
  const timespec pass{0, 20 * 1000 * 1000};
  ::nanosleep(&pass, nullptr);
}

bool ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
  return true;
}

void AskScreenSize() {}

bool StartSocketLibrary() { return true; }

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // For example, 1 s and 250000 us give 1.25.
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Holdings TakeHoldings() {
  Holdings holdings{test::ThreadCount(), test::OpenDescriptors(), 0};
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      std::sscanf(line, "VmRSS: %lf", &holdings.memoryKib);
    }
    std::fclose(status);
  }
  return holdings;
}

}  // namespace pinwatch::bench
