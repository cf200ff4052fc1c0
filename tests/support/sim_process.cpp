// SimProcess: pe08-sim as a child process of a test.
#include "support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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
  // The simulator must not outlive a test that crashes: it would hold the test's
  // output pipe open and ctest would wait for it for ever.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    return;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
      _exit(127);  // the parent is already gone
    }
    // The simulator's greeting would clutter the test output; errors still show.
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      close(devNull);
    }
    execv(simPath.c_str(), argv.data());
    _exit(127);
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
