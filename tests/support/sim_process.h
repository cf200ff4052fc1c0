// SimProcess: pe08-sim as a child process of a test or benchmark, the one way every
// test layer starts the simulator. The child gets a port file in a private
// temporary directory, stdin from /dev/null or a pipe, and stdout and stderr
// captured (or, for a simulator that only serves a test, stdout discarded and
// stderr shown). It is killed with the test: it never outlives its parent, and the
// destructor kills and reaps a child still running.
//
// POSIX only (the simulator is a Linux program; Wine tests start it from a script).
// One thread only: the output is collected while the Wait* calls run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pinwatch::test {

class SimProcess {
 public:
  struct Options {
    bool pipeStdin = false;     // otherwise stdin is /dev/null
    bool portFile = true;       // pass --port-file
    bool captureOutput = true;  // otherwise stdout goes to /dev/null, stderr to ours
  };

  // Starts `simPath` with `args` (and --port-file); does not wait for it to listen.
  SimProcess(const std::string& simPath, const std::vector<std::string>& args, Options options);
  // The simulator a test polls: `args` on a free loopback port, its output not
  // kept; returns once it listens (see running()).
  SimProcess(const std::string& simPath, const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Started, listening, and not stopped.
  bool running() const { return pid_ > 0 && port_ > 0 && !exitCode_; }
  int port() const { return port_; }
  // Ends the simulator (SIGTERM, then waits); the port then refuses connections.
  void Stop();

  // Waits for "pe08-sim listening on ADDR:PORT" on stdout and takes the port from
  // it; false when the child exits or stays quiet for `bound`.
  bool WaitListening(std::chrono::milliseconds bound);
  // The port file's content, nullopt while it does not exist.
  std::optional<std::string> PortFileText() const;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Collects output until stderr holds `text` or `bound` passes.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds bound);
  bool WriteStdin(const std::string& text);
  void CloseStdin();
  void Signal(int signal);
  // The exit code once the child has exited within `bound` (128 + signal number
  // when a signal ended it); nullopt while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds bound);

 private:
  void Launch(const std::string& simPath, std::vector<std::string> args, Options options);
  // Waits until the port file names a port; false when the child exits first.
  bool WaitPortFile(std::chrono::milliseconds bound);
  // Reads what the pipes hold, waiting at most `wait` for the first byte.
  void Collect(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::string directory_;
  std::string portFile_;
  int port_ = 0;
  std::optional<int> exitCode_;
};

}  // namespace pinwatch::test
