// One accepted connection of pe08-sim: reads the request, asks the Responder for
// the reply and plays it out as the fault mode says (whole, dripped, in
// fragments, cut by a reset, cut by silence, or never), then closes gracefully.
// Non-blocking throughout; the server's poll loop drives it from one thread.
// A Connection owns its socket and closes it when it finishes or is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/reply_plan.h"

namespace pinwatch::sim {

using Clock = std::chrono::steady_clock;

// Decides the reply for a complete request head.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual ReplyPlan Answer(const std::string& peer, const std::string& head,
                           Clock::time_point now) = 0;
};

class Connection {
 public:
  struct Limits {
    // A peer that has not sent a whole request by then is dropped; none: wait.
    std::optional<std::chrono::milliseconds> requestTimeout;
    // After our reply and FIN, how long the peer's leftovers are read before the close.
    std::chrono::milliseconds drainTimeout{2000};
    // Between the last byte before a reset and the reset itself.
    std::chrono::milliseconds resetDelay{20};
  };

  enum class Start {
    kServe,        // read the request, then reply as the Responder plans
    kCloseAtOnce,  // FIN at once without a byte; what the peer sends is drained
  };

  // Takes ownership of `fd` (connected, non-blocking). `responder` must outlive
  // the connection.
  Connection(int fd, std::string peer, Start start, Responder& responder, const Limits& limits,
             Clock::time_point now);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  // The poll events wanted now (may be 0 while only a timer runs).
  short Events() const;
  // When OnTime must next be called, if at all.
  std::optional<Clock::time_point> Deadline() const;
  void OnEvents(short revents, Clock::time_point now);
  void OnTime(Clock::time_point now);
  bool Finished() const { return state_ == State::kDone; }

 private:
  enum class State { kReadRequest, kSend, kResetWait, kSilent, kDrain, kDone };

  void ReadRequest(Clock::time_point now);
  void StartReply(ReplyPlan plan, Clock::time_point now);
  void SendAllowed(Clock::time_point now);
  void AfterLastByte(Clock::time_point now);
  enum class PeerState { kOpen, kClosed, kFailed };
  // Reads and drops what the peer sends.
  PeerState Discard();
  void SetDeadline(Clock::time_point at);
  void Close(bool reset);

  int fd_;
  std::string peer_;
  Responder* responder_;
  Limits limits_;
  State state_ = State::kReadRequest;
  std::string head_;
  ReplyPlan plan_;
  std::size_t sent_ = 0;
  std::size_t allowed_ = 0;  // how much of plan_.bytes may go out so far
  std::size_t nextPiece_ = 0;
  bool peerClosed_ = false;  // its FIN has arrived
  std::optional<Clock::time_point> deadline_;
};

}  // namespace pinwatch::sim
