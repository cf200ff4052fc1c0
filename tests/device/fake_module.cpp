// The fake module's serving loop.
#include "fake_module.h"

#include "device/socket.h"
#include "loopback.h"

namespace pinwatch::test {
namespace {

// Plays a scripted HTTP peer on a single thread. Serve accepts a client, Handle copies the current
// mode and segments, waits for a request where the mode calls for one, then sends, holds or
// resets, and Serve closes the socket. Behave, the request list and its waiters share mutex_ with
// that thread. Socket waits are cut into slices of kSliceMs so that the loops see stopping_ soon
// after the destructor sets it.
constexpr int kSliceMs = 5;
constexpr std::chrono::milliseconds kSegmentPause{15};
// Lets the last segment reach the client before the reset does.
constexpr std::chrono::milliseconds kResetPause{20};
constexpr std::chrono::milliseconds kDripPause{5};

}  // namespace

// Without a listener no thread is started, so the destructor has to test both before it joins or
// closes.
FakeModule::FakeModule() {
  listener_ = ListenOnLoopback(16, &port_);
  if (listener_ != kInvalidSocket) {
    thread_ = std::thread(&FakeModule::Serve, this);
  }
}

FakeModule::~FakeModule() {
  // The order matters: the serving thread uses listener_ until it sees the flag, so the handle is
  // closed only after the join.
  stopping_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listener_ != kInvalidSocket) {
    SocketClose(listener_);
  }
}

void FakeModule::Behave(Mode mode, std::vector<std::string> segments) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
  segments_ = std::move(segments);
}

std::vector<std::string> FakeModule::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool FakeModule::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before the first wait, so requests recorded earlier count and a call
  // can return at once.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeModule::Serve() {
  while (!stopping_.load()) {
    if (WaitSocket(listener_, SocketWait::kReadable, DeadlineAfter(kSliceMs)) !=
        WaitResult::kReady) {
      continue;
    }
    const SocketHandle client = AcceptConnection(listener_);
    if (client == kInvalidSocket) {
      continue;
    }
    // Counted before Handle runs, so connections that are closed or reset without a request are
    // included.
    connections_.fetch_add(1);
    Handle(client);
    SocketClose(client);
  }
}

void FakeModule::Handle(SocketHandle client) {
  Mode mode;
  std::vector<std::string> segments;
  {
    // Copied so that the lock is not held through the pauses and sends below, which would block
    // Behave and requests().
    std::lock_guard<std::mutex> lock(mutex_);
    mode = mode_;
    segments = segments_;
  }
  if (mode == Mode::kResetAtOnce) {
    // This only sets how the socket will close; the reset itself goes out with SocketClose in
    // Serve.
    ResetOnClose(client);
    return;
  }
  if (mode == Mode::kCloseAtOnce || !ReadRequest(client)) {
    return;
  }
  switch (mode) {
    case Mode::kAnswer:
    case Mode::kAnswerThenReset:
    case Mode::kAnswerThenHold:
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
          std::this_thread::sleep_for(kSegmentPause);  // lets each arrive on its own
        }
        if (!SendAll(client, segments[i])) {
          return;
        }
      }
      if (mode == Mode::kAnswerThenReset) {
        std::this_thread::sleep_for(kResetPause);
        ResetOnClose(client);
      } else if (mode == Mode::kAnswerThenHold) {
        Hold(client, false);
      }
      break;
    case Mode::kSilent:
      Hold(client, false);
      break;
    case Mode::kDrip:
      Hold(client, true);
      break;
    case Mode::kCloseAtOnce:
    case Mode::kResetAtOnce:
      break;
  }
}

bool FakeModule::ReadRequest(SocketHandle client) {
  std::string request;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
  char buffer[512];
  // The whole text is searched each time, so a blank line split over two receives is still found.
  // Reading ends there: a request counts as complete with its headers.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (stopping_.load() || SteadyClock::now() >= deadline) {
      return false;
    }
    if (WaitSocket(client, SocketWait::kReadable, DeadlineAfter(kSliceMs)) != WaitResult::kReady) {
      continue;
    }
    const std::ptrdiff_t count = SocketReceive(client, buffer, sizeof buffer);
    if (count == kSocketWouldBlock) {
      continue;
    }
    // Zero means the peer closed before the blank line; such a partial request is not recorded.
    if (count <= 0) {
      return false;
    }
    request.append(buffer, static_cast<std::size_t>(count));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  changed_.notify_all();
  return true;
}

bool FakeModule::SendAll(SocketHandle client, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (stopping_.load()) {
      return false;
    }
    if (WaitSocket(client, SocketWait::kWritable, DeadlineAfter(kSliceMs)) != WaitResult::kReady) {
      continue;
    }
    // A send may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4.
    const std::ptrdiff_t count = SocketSend(client, data.data() + sent, data.size() - sent);
    if (count == kSocketWouldBlock) {
      continue;
    }
    if (count < 0) {
      return false;
    }
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

void FakeModule::Hold(SocketHandle client, bool drip) {
  const auto until = SteadyClock::now() + kHoldLimit;
  char buffer[256];
  while (!stopping_.load() && SteadyClock::now() < until) {
    // When dripping, the wait is only a glance at the socket and kDripPause sets the pace;
    // otherwise the slice keeps the loop from spinning.
    if (WaitSocket(client, SocketWait::kReadable, DeadlineAfter(drip ? 0 : kSliceMs)) ==
        WaitResult::kReady) {
      // What arrives is thrown away; reading goes on so that the peer's close is noticed.
      const std::ptrdiff_t count = SocketReceive(client, buffer, sizeof buffer);
      if (count == 0 || count == -1) {
        return;  // the peer has gone
      }
    }
    if (drip) {
      if (SocketSend(client, "x", 1) == -1) {
        return;
      }
      std::this_thread::sleep_for(kDripPause);
    }
  }
}

std::string StatusPage(const std::string& digits) {
  // Eight digits give a body of 56 bytes, 48 of them fixed markup; the length header is computed
  // from the finished body.
  const std::string body = "<html><body><p>PE-0-8</p><in>" + digits + "</in></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

SocketHandle ConnectToLoopback(std::uint16_t port) {
  SocketAddress address;
  if (!ParseIpv4Address("127.0.0.1", port, &address)) {
    return kInvalidSocket;
  }
  const SocketHandle client = OpenStreamSocket(address.family);
  if (client == kInvalidSocket) {
    return kInvalidSocket;
  }
  int error = 0;
  ConnectStart start = StartConnect(client, address, &error);
  // A socket also turns writable when its connect fails, so the pending error must be read before
  // the connection counts as made.
  if (start == ConnectStart::kInProgress &&
      WaitSocket(client, SocketWait::kWritable, DeadlineAfter(2000)) == WaitResult::kReady &&
      PendingSocketError(client) == 0) {
    start = ConnectStart::kConnected;
  }
  if (start != ConnectStart::kConnected) {
    SocketClose(client);
    return kInvalidSocket;
  }
  return client;
}

}  // namespace pinwatch::test
