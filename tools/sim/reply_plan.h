// What one connection of pe08-sim sends and how: the bytes of the reply and the
// way they reach the peer. A value type; the fault replies make it, the
// connection plays it out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pinwatch::sim {

// How a reply reaches the peer.
enum class Delivery {
  kWhole,       // as fast as the socket takes it
  kDrip,        // one byte per interval
  kFragments,   // piece by piece (pieceEnds), a pause between pieces
  kResetAfter,  // all of `bytes`, a short pause, then a reset
  kStallAfter,  // all of `bytes`, then nothing more until the peer goes
  kNever,       // nothing: the connection stays open until the peer goes
};

struct ReplyPlan {
  std::string bytes;
  Delivery delivery = Delivery::kWhole;
  std::vector<std::size_t> pieceEnds;     // for kFragments
  std::chrono::milliseconds interval{0};  // between bytes or pieces
};

}  // namespace pinwatch::sim
