// Name lookups through glibc's getaddrinfo_a: the lookup runs on one of glibc's
// helper threads (which block every signal), and nobody is notified; the waiter
// asks gai_error between short waits on the stop event.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "device/name_lookup.h"

namespace pinwatch {
namespace {

// How long the waiter sleeps between two looks at the lookup. A stop wakes it at
// once; only the end of the lookup is seen up to this late.
constexpr std::chrono::milliseconds kLookEvery{2};

// The resolver's code as a positive number, as the log reports it.
int PositiveCode(int code) {
  if (code == EAI_SYSTEM && errno != 0) {
    return errno;
  }
  return code < 0 ? -code : code;
}

class GaiLookup final : public NameLookup {
 public:
  // Everything glibc's thread reads or writes lives in here until the end.
  GaiLookup(char* host, int port) : host_(host), port_(port) {
    hints_.ai_family = AF_INET;
    hints_.ai_socktype = SOCK_STREAM;
    request_.ar_name = host_;
    request_.ar_request = &hints_;
  }
  ~GaiLookup() override { delete[] host_; }
  GaiLookup(const GaiLookup&) = delete;
  GaiLookup& operator=(const GaiLookup&) = delete;

  // 0 once under way, or the resolver's code.
  int Begin() {
    gaicb* list[1] = {&request_};
    const int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    return rc == 0 ? 0 : PositiveCode(rc);
  }

  WaitResult Wait(Deadline deadline, const StopSignal& stop) override {
    for (;;) {
      if (stop.IsRequested()) {
        return WaitResult::kStopped;
      }
      if (gai_error(&request_) != EAI_INPROGRESS) {
        return WaitResult::kReady;
      }
      const Deadline now = SteadyClock::now();
      if (now >= deadline) {
        return WaitResult::kTimedOut;
      }
      stop.WaitUntil(std::min(deadline, now + kLookEvery));
    }
  }

  int Finish(SocketAddress* address) override {
    const int rc = gai_error(&request_);
    int error = rc == 0 ? 0 : PositiveCode(rc);
    if (rc == 0) {
      const addrinfo* found = request_.ar_result;
      if (found == nullptr || found->ai_family != AF_INET ||
          found->ai_addrlen < sizeof(sockaddr_in)) {
        error = PositiveCode(EAI_NONAME);
      } else if (address != nullptr) {
        sockaddr_in in{};
        std::memcpy(&in, found->ai_addr, sizeof in);
        in.sin_port = htons(static_cast<std::uint16_t>(port_));
        std::memcpy(address->bytes, &in, sizeof in);
        address->family = AF_INET;
        address->length = static_cast<int>(sizeof in);
      }
      freeaddrinfo(request_.ar_result);
    }
    delete this;
    return error;
  }

 private:
  char* host_;
  int port_;
  addrinfo hints_{};
  gaicb request_{};
};

}  // namespace

NameLookup* StartSystemNameLookup(const char* host, int port, int* error) {
  // Out of memory reads as the resolver's "try again": the next poll will.
  const std::size_t length = std::strlen(host);
  char* copy = new (std::nothrow) char[length + 1];
  GaiLookup* lookup = copy != nullptr ? new (std::nothrow) GaiLookup(copy, port) : nullptr;
  if (lookup == nullptr) {
    delete[] copy;
    *error = ResolveTimeoutError();
    return nullptr;
  }
  std::memcpy(copy, host, length + 1);
  *error = lookup->Begin();
  if (*error != 0) {
    delete lookup;  // never under way: nobody else holds it
    return nullptr;
  }
  return lookup;
}

}  // namespace pinwatch
