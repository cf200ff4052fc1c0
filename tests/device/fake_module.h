// A fake LanTick PE-0-8 on 127.0.0.1 for the device tests: it accepts one
// connection at a time, reads the request and then behaves as told (answers in
// segments and closes or resets or falls silent, closes at once, stays silent, or
// drips bytes). Silence and dripping end after a few seconds at most, so a missing
// bound on the client side shows as a slow test instead of a hung one.
//
// Threads: the module serves on a thread of its own; every public call is safe
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/socket.h"

namespace pinwatch::test {

class FakeModule {
 public:
  enum class Mode {
    kAnswer,           // sends the segments, pausing between them, then closes
    kAnswerThenReset,  // sends the segments like kAnswer, then resets the connection
    kAnswerThenHold,   // sends the segments like kAnswer, then says nothing more
    kCloseAtOnce,      // closes each connection before reading anything
    kResetAtOnce,      // resets each connection before reading anything
    kSilent,           // reads the request and says nothing until the peer closes
    kDrip,             // reads the request and sends one byte every few ms
  };

  // The longest the module stays silent or drips on one connection: far beyond any
  // exchange's bounds, so that an exchange ended well before it was ended by its
  // bound, even when a loaded machine stretches a trickled reply to seconds.
  static constexpr std::chrono::milliseconds kHoldLimit{10000};

  FakeModule();
  ~FakeModule();
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  // Takes effect from the next connection.
  void Behave(Mode mode, std::vector<std::string> segments = {});

  bool listening() const { return listener_ != kInvalidSocket; }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Requests read so far, in order.
  std::vector<std::string> requests() const;
  // Waits until at least `count` requests have been read; false after `timeout`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve();
  void Handle(SocketHandle client);
  bool ReadRequest(SocketHandle client);
  bool SendAll(SocketHandle client, const std::string& data);
  void Hold(SocketHandle client, bool drip);

  SocketHandle listener_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::kAnswer;          // guarded by mutex_
  std::vector<std::string> segments_;  // guarded by mutex_
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

// A reply page with the given input digits after "<in>".
std::string StatusPage(const std::string& digits);

// Connects a client socket to 127.0.0.1:`port`; kInvalidSocket on failure.
SocketHandle ConnectToLoopback(std::uint16_t port);

}  // namespace pinwatch::test
