// SimProcess: runs pe08-sim on a free loopback port for the duration of a test.
// POSIX only (the simulator is a Linux program; Wine tests start it from a script).
#pragma once

#include <string>
#include <vector>

namespace pinwatch::testing {

class SimProcess {
 public:
  // Starts `simPath` with `args` plus a port file; waits until it listens.
  SimProcess(const std::string& simPath, const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  // Ends the simulator (SIGTERM, then waits); the port then refuses connections.
  void Stop();

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string portFile_;
};

}  // namespace pinwatch::testing
