// SimProcess: pe08-sim as a child process of a test.
#include "support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace pinwatch::testing {

SimProcess::SimProcess(const std::string& simPath, const std::vector<std::string>& args) {
  char pattern[] = "/tmp/pe08-sim-port-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) {
    return;
  }
  close(fd);
  unlink(pattern);
  portFile_ = pattern;

  std::vector<std::string> all = {simPath, "--port", "0", "--port-file", portFile_};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // The simulator's greeting would clutter the test output; errors still show.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, simPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return;
  }
  pid_ = pid;
  // Generous: only a broken simulator takes this long to listen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile_);
    int port = 0;
    if (in >> port && port > 0) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void SimProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

SimProcess::~SimProcess() {
  Stop();
  if (!portFile_.empty()) {
    unlink(portFile_.c_str());
  }
}

}  // namespace pinwatch::testing
