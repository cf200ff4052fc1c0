// Sims under Wine: the simulators run outside Wine, started by bench/wine-bench.sh, which
// passes their ports as PE08_SIM_PORT_<KIND> and ends one when asked to through a
// file in PE08_SIM_STOP_DIR.
#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "plugin_under_test.h"
#include "support/wine_plugin.h"

namespace pinwatch::bench {
namespace {

const char* KindName(SimKind kind) {
  switch (kind) {
    case SimKind::kNormal:
      return "NORMAL";
    case SimKind::kBlackhole:
      return "BLACKHOLE";
    case SimKind::kSilent:
      return "SILENT";
    case SimKind::kDrip:
      return "DRIP";
    case SimKind::kLinkDown:
      return "LINKDOWN";
  }
  return "";
}

// Whether a connection to 127.0.0.1:`port` is refused (nothing listens there).
bool Refused(int port) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      ::WSAGetLastError() == WSAECONNREFUSED;
  ::closesocket(socket);
  return refused;
}

}  // namespace

struct Sims::State {};

Sims::Sims() = default;

Sims::~Sims() = default;

int Sims::Port(SimKind kind) {
  const std::string variable = std::string("PE08_SIM_PORT_") + KindName(kind);
  const char* text = std::getenv(variable.c_str());
  const int port = text != nullptr ? std::atoi(text) : 0;
  return port > 0 && port < 65536 ? port : 0;
}

bool Sims::Stop(SimKind kind) {
  const int port = Port(kind);
  const char* dir = std::getenv("PE08_SIM_STOP_DIR");
  if (port == 0 || dir == nullptr) {
    return false;
  }
  const std::string request = test::WinePathOf(std::string(dir) + "/stop-" + KindName(kind));
  const HANDLE file = ::CreateFileA(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::CloseHandle(file);
  // The script looks for the file every few milliseconds; generous.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Refused(port)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace pinwatch::bench
