// The simulator's server: the listening socket (or its refusing or black-holed
// stand-in), the poll loop over all connections and stdin, and the replies each
// mode calls for. Single-threaded; several connections overlap freely.
// Errors come back as text from Open and as the exit code from Run.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/input_pattern.h"
#include "sim/sim_connection.h"
#include "sim/sim_options.h"

namespace pinwatch::sim {

class SimServer : private Responder {
 public:
  explicit SimServer(SimOptions options);
  ~SimServer() override;
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds the loopback address and listens, as the fault mode allows: refuse
  // binds without listening, blackhole listens and fills its own backlog.
  // Connects to nothing but its own listener. false with `error` set on failure.
  bool Open(std::string* error);

  int port() const { return port_; }
  // "127.0.0.1:PORT" or "[::1]:PORT".
  std::string endpoint() const { return endpoint_; }

  // Serves until `stopFd` turns readable (the signal handler writes to it).
  // Returns the exit code: 0 when stopped, 1 when the loop itself failed.
  int Run(int stopFd);

 private:
  ReplyPlan Answer(const std::string& peer, const std::string& head,
                   Clock::time_point now) override;
  bool FillBacklog(std::string* error);
  // Accepts what is pending; false when accepting must pause (no descriptors).
  bool AcceptAll(Clock::time_point now);
  void ReadStdin();
  void ApplyScriptLine(const std::string& line);
  void LogRequest(const std::string& peer, const std::string& requestLine,
                  const std::string& outcome) const;

  SimOptions options_;
  InputSource inputs_;
  std::mt19937 rng_;
  int listener_ = -1;
  bool accepting_ = false;
  std::vector<int> fillers_;  // blackhole: our own never-accepted connections
  int port_ = 0;
  std::string endpoint_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool stdinOpen_ = false;
  std::string stdinPending_;  // a line not yet ended by '\n'
};

}  // namespace pinwatch::sim
