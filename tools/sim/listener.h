// The simulator's listening socket on a loopback address, or the stand-in that a
// fault mode asks for: refuse binds without listening, so every SYN gets a reset;
// blackhole listens and fills its own backlog with connections it never accepts,
// so no other connection completes. Connects to nothing but its own listener.
// Owns its sockets and closes them when destroyed. Errors come back as text.
#pragma once

#include <string>
#include <vector>

#include "sim/fault_mode.h"
#include "sim/loopback_address.h"

namespace pinwatch::sim {

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds `address` at `port` (0: any free one) as `fault` allows. false with
  // `error` set on failure.
  bool Open(const LoopbackAddress& address, int port, FaultMode fault, std::string* error);

  // The listening socket (non-blocking); poll it for connections when accepting().
  int fd() const { return fd_; }
  // false for refuse and blackhole: nothing is ever accepted.
  bool accepting() const { return accepting_; }
  int port() const { return port_; }
  // "127.0.0.1:PORT" or "[::1]:PORT".
  const std::string& endpoint() const { return endpoint_; }

 private:
  bool FillBacklog(std::string* error);

  LoopbackAddress address_;
  int fd_ = -1;
  bool accepting_ = false;
  std::vector<int> fillers_;  // blackhole: our own never-accepted connections
  int port_ = 0;
  std::string endpoint_;
};

}  // namespace pinwatch::sim
