// SimProcess: pe08-sim under a test's control.
#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace pinwatch::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Resetting to -1 makes a second close harmless and marks the stream as gone for Collect and
// WriteStdin.
void CloseFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

}  // namespace

SimProcess::SimProcess(const std::string& simPath, const std::vector<std::string>& args,
                       Options options) {
  Launch(simPath, args, options);
}

SimProcess::SimProcess(const std::string& simPath, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  Options options;
  options.captureOutput = false;
  // Port 0 lets the system pick a free port, so the real number is known only from the port file.
  // A failed start does not throw; running() stays false.
  Launch(simPath, all, options);
  // Generous: only a broken simulator takes this long to listen.
  WaitPortFile(std::chrono::seconds(10));
}

void SimProcess::Launch(const std::string& simPath, std::vector<std::string> args,
                        Options options) {
  char pattern[] = "/tmp/pe08-sim-test-XXXXXX";
  // mkdtemp replaces the X's in place. On failure pid_ stays -1, which makes the port waits return
  // false at once.
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  directory_ = pattern;
  portFile_ = directory_ + "/port";

  args.insert(args.begin(), simPath);
  if (options.portFile) {
    args.push_back("--port-file");
    args.push_back(portFile_);
  }
  // The pointers refer to the strings in args, so args must not change after this. The array is
  // built before fork because allocating in the child is not async-signal-safe.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // O_CLOEXEC leaves the simulator only the dup2 copies. Without it the child would inherit the
  // write end of its own stdin and never see end of file after CloseStdin.
  if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) ||
      (options.captureOutput && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))) {
    CloseFd(&in[0]);
    CloseFd(&in[1]);
    CloseFd(&out[0]);
    CloseFd(&out[1]);
    return;
  }
  // The simulator must not outlive a test that crashes: it would hold the test's
  // output pipe open and ctest would wait for it for ever.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent id reveals one
    // that died between fork and that call.
    if (getppid() != parent) {
      _exit(127);  // the parent is already gone
    }
    const int stdinFd = options.pipeStdin ? in[0] : open("/dev/null", O_RDONLY);
    dup2(stdinFd, STDIN_FILENO);
    if (options.captureOutput) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
    } else {
      // The simulator's greeting would clutter the test output; errors still show.
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, STDOUT_FILENO);
    }
    execv(simPath.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops the child's ends. If it kept the write ends of stdout and stderr, Collect
  // would never read end of file. Pipes that were not requested are still -1 and are skipped.
  CloseFd(&in[0]);
  CloseFd(&out[1]);
  CloseFd(&err[1]);
  stdinFd_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  if (pid > 0) {
    pid_ = pid;
  }
}

SimProcess::~SimProcess() {
  // A set exitCode_ means the child has been reaped, and its pid may by then belong to another
  // process, so it must not be signalled.
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  CloseFd(&stdinFd_);
  CloseFd(&outFd_);
  CloseFd(&errFd_);
  if (!directory_.empty()) {
    // rmdir removes only an empty directory, so the port file goes first.
    unlink(portFile_.c_str());
    rmdir(directory_.c_str());
  }
}

void SimProcess::Stop() {
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A simulator ended by SIGTERM itself gives 128 + 15 = 143; one that handles the signal and
    // exits gives its own code.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

bool SimProcess::WaitPortFile(milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline && pid_ > 0) {
    std::ifstream in(portFile_);
    int port = 0;
    // The file may exist before its number is written; extraction then fails and the loop tries
    // again.
    if (in >> port && port > 0) {
      port_ = port;
      return true;
    }
    if (WaitExit(milliseconds(0))) {
      return false;
    }
    Collect(milliseconds(10));
  }
  return false;
}

void SimProcess::Collect(milliseconds wait) {
  if (outFd_ < 0 && errFd_ < 0) {
    // Nothing to read: just let the time pass.
    poll(nullptr, 0, static_cast<int>(wait.count()));
    return;
  }
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
    return;
  }
  std::string* targets[2] = {&out_, &err_};
  int* sources[2] = {&outFd_, &errFd_};
  for (int i = 0; i < 2; ++i) {
    // POLLHUP must lead to a read too: once the writer is gone, read returns 0 and the descriptor
    // is closed. Skipping it would make every later poll return at once.
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t count = read(*sources[i], buffer, sizeof buffer);
    if (count > 0) {
      targets[i]->append(buffer, static_cast<std::size_t>(count));
    } else {
      CloseFd(sources[i]);  // poll ignores the negative descriptor from now on
    }
  }
}

bool SimProcess::WaitListening(milliseconds bound) {
  const std::string marker = "pe08-sim listening on ";
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline && pid_ > 0) {
    const std::size_t at = out_.find(marker);
    const std::size_t end = at == std::string::npos ? at : out_.find('\n', at);
    if (end != std::string::npos) {
      const std::string endpoint = out_.substr(at + marker.size(), end - at - marker.size());
      // The last colon separates the port, so an address that contains colons works as well:
      // "[::1]:5020" gives 5020.
      port_ = std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str());
      return port_ > 0;
    }
    if (WaitExit(milliseconds(0))) {
      return false;
    }
    Collect(milliseconds(10));
  }
  return false;
}

std::optional<std::string> SimProcess::PortFileText() const {
  std::ifstream file(portFile_);
  if (!file) {
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool SimProcess::WaitForStderr(const std::string& text, milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // Searches everything collected so far, so text that arrived during an earlier wait is found at
  // once, even with a zero bound.
  while (err_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) {
      return false;
    }
    Collect(milliseconds(10));
  }
  return true;
}

bool SimProcess::WriteStdin(const std::string& text) {
  return stdinFd_ >= 0 &&
         write(stdinFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void SimProcess::CloseStdin() { CloseFd(&stdinFd_); }

void SimProcess::Signal(int signal) {
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, signal);
  }
}

std::optional<int> SimProcess::WaitExit(milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!exitCode_ && pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) {
      break;
    }
    // Draining the pipes while waiting matters: a child blocked on a full pipe could never exit.
    Collect(milliseconds(5));
  }
  // What it wrote before it went.
  for (int round = 0; exitCode_ && (outFd_ >= 0 || errFd_ >= 0) && round < 50; ++round) {
    // One Collect takes at most 4096 bytes per pipe, so it repeats until both reach end of file.
    // The cap of 50 rounds of up to 100 ms limits this to about five seconds if another process
    // still holds a write end.
    Collect(milliseconds(100));
  }
  return exitCode_;
}

}  // namespace pinwatch::test
