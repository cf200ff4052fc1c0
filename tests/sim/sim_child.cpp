// SimChild: pe08-sim under a test's control.
#include "sim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

// Starts the simulator as a child process and lets a test follow its output, feed its input,
// signal it and wait for its end. The constructor sets `pid_` only once the spawn has succeeded,
// and the waiting loops for listening and exit run only with a valid `pid_`. Collect alone reads
// the two output pipes into `out_` and `err_`; the waiting methods call it as they go, which also
// keeps the child from stalling on a full pipe. WaitExit reaps the child and stores `exitCode_`,
// after which neither Signal nor the destructor uses the process id again.
extern char** environ;

namespace pinwatch::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Resetting to -1 makes a second call harmless and marks the pipe as gone for the other methods.
void CloseFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

}  // namespace

SimChild::SimChild(const std::vector<std::string>& args, Options options) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/pe08-sim-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  directory_ = pattern;
  portFile_ = directory_ + "/port";

  std::vector<std::string> all = {PE08_SIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  if (options.portFile) {
    all.push_back("--port-file");
    all.push_back(portFile_);
  }
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& arg : all) {
    // These pointers lead into the strings of `all`, which must not change or go away before the
    // spawn.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // O_CLOEXEC matters for the child: dup2 gives it plain copies as 0, 1 and 2, and the originals
  // vanish at exec. Otherwise it would hold the write end of its own stdin and never see end of
  // file there.
  if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, PE08_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its copies now. If the write ends stayed open here, reading its output would
  // never reach end of file after it exits.
  CloseFd(&in[0]);
  CloseFd(&out[1]);
  CloseFd(&err[1]);
  stdinFd_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  if (spawned == 0) {
    pid_ = pid;
  }
}

SimChild::~SimChild() {
  // A child already reaped is left alone. SIGKILL can't be caught or ignored, so the wait that
  // follows ends, and it leaves no zombie.
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  CloseFd(&stdinFd_);
  CloseFd(&outFd_);
  CloseFd(&errFd_);
  if (!directory_.empty()) {
    // The port file goes first, since rmdir removes only an empty directory.
    unlink(portFile_.c_str());
    rmdir(directory_.c_str());
  }
}

// Does one round: waits until a pipe has something, then reads at most 4096 bytes from each ready
// one. Callers loop for more.
void SimChild::Collect(milliseconds wait) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
    return;
  }
  std::string* targets[2] = {&out_, &err_};
  int* sources[2] = {&outFd_, &errFd_};
  for (int i = 0; i < 2; ++i) {
    // After the child exits, poll may report only POLLHUP; reading then still returns what is
    // left, and finally 0.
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

bool SimChild::WaitListening(milliseconds bound) {
  const std::string marker = "pe08-sim listening on ";
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline && pid_ > 0) {
    const std::size_t at = out_.find(marker);
    // Waits for the whole line, as it can arrive in pieces: a port of 8080 cut after "80" would be
    // read as 80.
    const std::size_t end = at == std::string::npos ? at : out_.find('\n', at);
    if (end != std::string::npos) {
      const std::string endpoint = out_.substr(at + marker.size(), end - at - marker.size());
      // The last colon is the one before the port, even in an endpoint such as [::1]:8080.
      port_ = std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str());
      return port_ > 0;
    }
    // A bound of zero only checks, so a child that died at startup ends the wait early.
    if (WaitExit(milliseconds(0))) {
      return false;
    }
    Collect(milliseconds(10));
  }
  return false;
}

std::optional<std::string> SimChild::PortFileText() const {
  std::ifstream file(portFile_);
  if (!file) {
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool SimChild::WaitForStderr(const std::string& text, milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // Searches everything collected so far, so text that arrived during an earlier wait counts at
  // once.
  while (err_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) {
      return false;
    }
    Collect(milliseconds(10));
  }
  return true;
}

bool SimChild::WriteStdin(const std::string& text) {
  return stdinFd_ >= 0 &&
         write(stdinFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void SimChild::CloseStdin() { CloseFd(&stdinFd_); }

void SimChild::Signal(int signal) {
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, signal);
  }
}

std::optional<int> SimChild::WaitExit(milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!exitCode_ && pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child ended by a signal gets 128 plus its number, as in shells: SIGKILL, 9, gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) {
      break;
    }
    Collect(milliseconds(5));
  }
  // What it wrote before it went.
  for (int round = 0; exitCode_ && (outFd_ >= 0 || errFd_ >= 0) && round < 50; ++round) {
    // Drains until both pipes are closed. The cap of 50 rounds of up to 100 ms, about 5 seconds,
    // keeps a pipe held open by another process from blocking this for good.
    Collect(milliseconds(100));
  }
  return exitCode_;
}

}  // namespace pinwatch::sim::testing
