// BrokeredSim: a pe08-sim of a Wine test's own, with the arguments it chooses,
// started by the simulator broker that the test's launcher runs
// (tests/wine/with-sim.sh, which passes the broker's port in PE08_SIM_BROKER_PORT).
// The simulator listens on a free loopback port and runs until the object goes:
// closing the connection to the broker ends it, and so does the end of this
// process. Windows only; one thread uses an object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pinwatch::test {

class BrokeredSim {
 public:
  // Asks the broker for a simulator with `args` (the port is the broker's choice)
  // and waits until it listens.
  explicit BrokeredSim(const std::vector<std::string>& args);
  ~BrokeredSim();
  BrokeredSim(const BrokeredSim&) = delete;
  BrokeredSim& operator=(const BrokeredSim&) = delete;

  // Started and listening.
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // Why it is not running, for a failure message.
  const std::string& error() const { return error_; }

 private:
  std::uintptr_t connection_;  // a SOCKET
  bool libraryStarted_ = false;
  int port_ = 0;
  std::string error_;
};

}  // namespace pinwatch::test
