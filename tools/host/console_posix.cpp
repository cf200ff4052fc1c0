// The console seam over POSIX signals: SIGINT/SIGTERM write a byte into a pipe
// (the only safe thing a handler can do) and the wait polls that pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/console.h"

namespace pinwatch::host {

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // The pipe is non-blocking: a full pipe already holds a request.
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = saved;
}

bool ContainsUtf8(const char* locale) {
  std::string name = locale;
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool InstallStopHandler(std::string& error) {
  if (stopPipe[0] == -1 && pipe(stopPipe) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : stopPipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int signal : {SIGINT, SIGTERM}) {
    if (sigaction(signal, &action, nullptr) != 0) {
      error = std::string("sigaction: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool WaitForStopRequest(std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    int waitMs = -1;
    if (timeout) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        waitMs = 0;
      } else {
        // poll takes an int; long waits go round the loop.
        waitMs = static_cast<int>(std::min<long long>(left, 3'600'000));
      }
    }
    pollfd entry{stopPipe[0], POLLIN, 0};
    const int ready = poll(&entry, 1, waitMs);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;  // no way to wait any more: behave as if the time were up
    }
    if (ready == 0 && waitMs == 0) {
      return false;
    }
  }
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool TerminalShowsUnicode() {
  // The first of these that is set decides, as for every locale-aware program.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return ContainsUtf8(value);
    }
  }
  return false;
}

}  // namespace pinwatch::host
