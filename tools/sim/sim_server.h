// The simulator's server: its listener (listener.h), the poll loop over all
// connections and stdin, and the answer to each request as the fault mode says
// (fault_replies.h). Single-threaded; several connections overlap freely.
// Errors come back as text from Open and as the exit code from Run.
#pragma once

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/input_pattern.h"
#include "sim/listener.h"
#include "sim/script_lines.h"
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

  int port() const { return listener_.port(); }
  // "127.0.0.1:PORT" or "[::1]:PORT".
  std::string endpoint() const { return listener_.endpoint(); }

  // Serves until `stopFd` turns readable (the signal handler writes to it).
  // Returns the exit code: 0 when stopped, 1 when the loop itself failed.
  int Run(int stopFd);

 private:
  struct PollSet;

  // What one poll watches: the stop descriptor, every connection, the listener
  // while it may accept, stdin while it is open.
  void FillPollSet(int stopFd, Clock::time_point now, PollSet* set);
  // Milliseconds until the first connection's deadline or the end of an accept
  // pause; -1 for none.
  int PollTimeout(Clock::time_point now) const;
  // Hands what the poll saw to the connections, the listener and stdin, then
  // drops the connections that are done.
  void Serve(const PollSet& set, Clock::time_point now);
  ReplyPlan Answer(const std::string& peer, const std::string& head,
                   Clock::time_point now) override;
  // Accepts what is pending; false when accepting must pause (no descriptors).
  bool AcceptAll(Clock::time_point now);
  // Makes a Connection of an accepted socket, as the fault mode says.
  void Adopt(int fd, const std::string& peer, Clock::time_point now);
  void ReadStdin();
  void ApplyScriptLine(const std::string& line);

  SimOptions options_;
  InputSource inputs_;
  std::mt19937 rng_;
  Listener listener_;  // declared before the connections: it outlives them
  std::optional<Clock::time_point> acceptPausedUntil_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool stdinOpen_ = false;
  ScriptLines stdinLines_;
};

}  // namespace pinwatch::sim
