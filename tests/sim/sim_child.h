// SimChild: pe08-sim as a child process of a test, with its stdout and stderr
// captured, its stdin optionally a pipe, and a port file in a private temporary
// directory. The destructor kills and reaps a child still running.
// One thread only: the output is collected while the Wait* calls run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pinwatch::sim::testing {

class SimChild {
 public:
  struct Options {
    bool pipeStdin = false;  // otherwise stdin is /dev/null
    bool portFile = true;    // pass --port-file
  };

  SimChild(const std::vector<std::string>& args, Options options);
  explicit SimChild(const std::vector<std::string>& args) : SimChild(args, Options{}) {}
  ~SimChild();
  SimChild(const SimChild&) = delete;
  SimChild& operator=(const SimChild&) = delete;

  // Waits for "pe08-sim listening on ADDR:PORT" on stdout and takes the port from
  // it; false when the child exits or stays quiet for `bound`.
  bool WaitListening(std::chrono::milliseconds bound);
  int port() const { return port_; }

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

}  // namespace pinwatch::sim::testing
