// A name server at 127.0.0.1:53 that keeps silent: it reads nothing until the test
// asks, so every lookup sent to it waits; Answer then tells each query received that
// the name does not exist. The launcher (netns-run.sh --resolver silent) points the resolver of
// the test's loopback-only namespace at it. One implementation per platform
// (silent_name_server_posix.cpp, silent_name_server_win.cpp) over the same reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>

namespace pinwatch::test {

// Not in the hosts file: only the name server could answer it.
constexpr char kNameServedBySilentServer[] = "pe08-module.test";

class SilentNameServer {
 public:
  SilentNameServer();
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool bound() const { return bound_; }

  // Waits up to `timeout` until a query has arrived, without taking it.
  bool WaitForQuery(std::chrono::milliseconds timeout) const;

  // Answers every query waiting with "no such name"; returns the distinct query ids
  // seen (a lookup resends under its one id).
  std::set<unsigned> Answer();

 private:
  // One query taken, without waiting: its size, or 0 when none is waiting.
  std::size_t Receive(unsigned char* query, std::size_t size);
  void SendBack(const unsigned char* reply, std::size_t size);

  std::intptr_t socket_ = -1;
  bool started_ = false;  // the socket library, on Windows
  bool bound_ = false;
  // Where the last query came from.
  unsigned char from_[32] = {};
  int fromLength_ = 0;
};

}  // namespace pinwatch::test
