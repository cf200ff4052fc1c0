// The floors over POSIX: pthreads, a pipe to wake a waiting thread, poll, BSD
// sockets and getrusage.
#include "floors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "exchange_text.h"

namespace pinwatch::bench {
namespace {

constexpr int kStepTimeoutMs = 3000;

// Whether `fd` became ready for `events` within the step time-out.
bool WaitReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int n = ::poll(&entry, 1, kStepTimeoutMs);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n > 0;
  }
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Connects, sends the request and reads the reply; `nonBlocking` waits in poll
// before each call that could block.
bool Exchange(int port, bool nonBlocking, std::uint8_t* state) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    return false;
  }
  const sockaddr_in address = LoopbackAddress(port);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!ok && nonBlocking && errno == EINPROGRESS && WaitReady(fd, POLLOUT)) {
    int error = 0;
    socklen_t length = sizeof error;
    ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  std::size_t sent = 0;
  while (ok && sent < kStatusRequestLength) {
    const ssize_t n = ::send(fd, kStatusRequest + sent, kStatusRequestLength - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else {
      ok = nonBlocking && n < 0 && errno == EAGAIN && WaitReady(fd, POLLOUT);
    }
  }
  char reply[kReplyCapacity];
  std::size_t received = 0;
  while (ok && received < sizeof reply - 1) {
    if (nonBlocking && !WaitReady(fd, POLLIN)) {
      ok = false;
      break;
    }
    const ssize_t n = ::recv(fd, reply + received, sizeof reply - 1 - received, 0);
    if (n == 0) {
      break;
    }
    if (n > 0) {
      received += static_cast<std::size_t>(n);
    } else if (errno != EAGAIN && errno != EINTR) {
      ok = false;
    }
  }
  ::close(fd);
  reply[received] = '\0';
  return ok && ReadInputs(reply, state);
}

struct ExchangeJob {
  int port = 0;
  bool ok = false;
  std::uint8_t state = 0;
  Clock::time_point done;
};

void* ExchangeThread(void* opaque) {
  auto* job = static_cast<ExchangeJob*>(opaque);
  job->ok = Exchange(job->port, true, &job->state);
  job->done = Clock::now();
  return nullptr;
}

void* WaitOnPipe(void* opaque) {
  pollfd entry{*static_cast<int*>(opaque), POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void* SleepLoop(void* opaque) {
  const auto* stop = static_cast<std::atomic<bool>*>(opaque);
  const timespec pass{0, 20 * 1000 * 1000};
  while (!stop->load(std::memory_order_relaxed)) {
    ::nanosleep(&pass, nullptr);
  }
  return nullptr;
}

}  // namespace

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

bool StartSocketLibrary() { return true; }

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool NonBlockingExchange(int port, std::uint8_t* state) { return Exchange(port, true, state); }

bool BlockingExchange(int port, std::uint8_t* state) { return Exchange(port, false, state); }

bool FreshThreadExchange(int port, std::uint8_t* state, double* seconds) {
  ExchangeJob job;
  job.port = port;
  const Clock::time_point start = Clock::now();
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, &ExchangeThread, &job) != 0) {
    return false;
  }
  ::pthread_join(thread, nullptr);
  *state = job.state;
  *seconds = SecondsBetween(start, job.done);
  return job.ok;
}

bool WakeAndJoin(int delayMs, double* seconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  pthread_t thread;
  const bool started = ::pthread_create(&thread, nullptr, &WaitOnPipe, &fds[0]) == 0;
  if (started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const Clock::time_point start = Clock::now();
    const char wake = 1;
    const bool woken = ::write(fds[1], &wake, 1) == 1;
    ::pthread_join(thread, nullptr);
    *seconds = SecondsBetween(start, Clock::now());
    ::close(fds[0]);
    ::close(fds[1]);
    return woken;
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return false;
}

bool BareLoopCpu(double seconds, double* cpuSeconds, double* wallSeconds) {
  std::atomic<bool> stop{false};
  const double cpuBefore = ProcessCpuSeconds();
  const Clock::time_point start = Clock::now();
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, &SleepLoop, &stop) != 0) {
    return false;
  }
  std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
  // Read while the thread still lives: a thread's time may leave the count with it.
  *cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  *wallSeconds = SecondsBetween(start, Clock::now());
  stop.store(true);
  ::pthread_join(thread, nullptr);
  return true;
}

}  // namespace pinwatch::bench
