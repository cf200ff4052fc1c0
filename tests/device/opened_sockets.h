// Every socket the device opens, recorded through the socket call table, so that a
// test can look at the one of the current poll and tell afterwards whether each was
// closed:
//   OpenedSockets::Clear();
//   ActiveDeviceSocketCalls().openStreamSocket = &OpenedSockets::Open;
#pragma once

#include <mutex>
#include <vector>

#include "device/socket.h"

namespace pinwatch::test {

class OpenedSockets {
 public:
  static void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    handles_.clear();
  }
  // The table entry: opens as the device would, and records the socket.
  static SocketHandle Open(int family) {
    const SocketHandle socket = OpenStreamSocket(family);
    std::lock_guard<std::mutex> guard(lock_);
    handles_.push_back(socket);
    return socket;
  }
  // The socket opened last, or kInvalidSocket.
  static SocketHandle Latest() {
    std::lock_guard<std::mutex> guard(lock_);
    return handles_.empty() ? kInvalidSocket : handles_.back();
  }
  static std::vector<SocketHandle> All() {
    std::lock_guard<std::mutex> guard(lock_);
    return handles_;
  }

 private:
  static inline std::mutex lock_;
  static inline std::vector<SocketHandle> handles_;
};

}  // namespace pinwatch::test
