// A raw loopback client for the simulator tests: connect, send a request, read
// what comes back until the peer closes, fails or a bound passes, and take the
// reply apart. Refuses any address that is not loopback.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pinwatch::sim::testing {

// An owned socket descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The request the plugin sends.
std::string StatusRequest();

// Blocking connect to `address` (127.x.x.x or ::1 only; anything else aborts the
// test program) on `port`. Invalid Fd with the errno in *error on failure.
Fd ConnectLoopback(int port, int* error, const std::string& address = "127.0.0.1");

// The same, non-blocking: *error is 0 or EINPROGRESS for a started connect.
Fd StartConnect(int port, int* error);

bool SendAll(int fd, const std::string& bytes);

struct Received {
  std::string bytes;
  int reads = 0;          // receive calls that returned data
  bool eof = false;       // the peer closed cleanly
  int error = 0;          // errno of a failed receive (ECONNRESET ...)
  bool timedOut = false;  // neither happened within the bound
};

// Reads until EOF, an error or `bound` has passed.
Received ReadUntilClosed(int fd, std::chrono::milliseconds bound);

// Connect, send `request`, ReadUntilClosed. A failed connect shows as `error`.
Received Fetch(int port, const std::string& request = StatusRequest(),
               std::chrono::milliseconds bound = std::chrono::seconds(5),
               const std::string& address = "127.0.0.1");

// True when `fd` turns readable (a byte, EOF or an error) within `wait`.
bool ReadableWithin(int fd, std::chrono::milliseconds wait);

struct HttpReply {
  int status = 0;  // 0: no status line
  std::string headers;
  std::string body;
};
// Splits at the first blank line; status 0 when the bytes are no HTTP response.
HttpReply ParseReply(const std::string& bytes);
// The value of a header (name matched without case), nullopt when absent.
std::optional<std::string> HeaderValue(const HttpReply& reply, const std::string& name);
// The eight characters after the first "<in>", nullopt without the tag.
std::optional<std::string> DigitsAfterTag(const std::string& bytes);

}  // namespace pinwatch::sim::testing
