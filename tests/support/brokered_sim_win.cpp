// BrokeredSim: a simulator asked of the broker over loopback, and under Wine the
// simulator a module test polls (PolledSim) is one.
#include "support/brokered_sim.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "support/module_setup.h"

namespace pinwatch::test {

// A failure returns early with error_ set and port_ still 0, which running() reports as false. The
// object is constructed all the same, so the destructor releases whatever was acquired up to then.
BrokeredSim::BrokeredSim(const std::vector<std::string>& args) : connection_(INVALID_SOCKET) {
  const char* brokerPort = std::getenv("PE08_SIM_BROKER_PORT");
  if (brokerPort == nullptr) {
    error_ = "no PE08_SIM_BROKER_PORT: run through tests/wine/with-sim.sh";
    return;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error_ = "WSAStartup failed";
    return;
  }
  libraryStarted_ = true;
  const SOCKET connection = socket(AF_INET, SOCK_STREAM, 0);
  // Stored before the connect is tried, so the destructor closes the socket on the failure paths
  // too.
  connection_ = connection;
  sockaddr_in broker{};
  broker.sin_family = AF_INET;
  broker.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  broker.sin_port = htons(static_cast<u_short>(std::atoi(brokerPort)));
  // Generous: only a broken simulator takes this long to listen.
  const DWORD timeoutMs = 15000;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
             sizeof timeoutMs);
  if (connection == INVALID_SOCKET ||
      connect(connection, reinterpret_cast<const sockaddr*>(&broker), sizeof broker) != 0) {
    error_ = "cannot reach the broker, WSA error " + std::to_string(WSAGetLastError());
    return;
  }
  std::string request;
  for (const std::string& arg : args) {
    request += arg + "\n";
  }
  // One argument a line, then a blank line as the end: {"--fault", "drip"} goes out as
  // "--fault\ndrip\n\n".
  request += "\n";
  if (send(connection, request.data(), static_cast<int>(request.size()), 0) !=
      static_cast<int>(request.size())) {
    error_ = "cannot send to the broker, WSA error " + std::to_string(WSAGetLastError());
    return;
  }
  std::string reply;
  // TCP may split the answer, so pieces are collected up to the newline. A count of 0 is a close
  // by the broker, a negative one an error or the receive timeout.
  while (reply.find('\n') == std::string::npos) {
    char buffer[32];
    const int count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) {
      error_ = "no answer from the broker, WSA error " + std::to_string(WSAGetLastError());
      return;
    }
    reply.append(buffer, static_cast<std::size_t>(count));
  }
  // atoi stops at the newline, so "40123\n" gives 40123; text that is no number gives 0 and counts
  // as a failed start.
  port_ = std::atoi(reply.c_str());
  if (port_ <= 0) {
    error_ = "the simulator did not start (see its messages above)";
  }
}

BrokeredSim::~BrokeredSim() {
  if (connection_ != INVALID_SOCKET) {
    closesocket(static_cast<SOCKET>(connection_));
  }
  if (libraryStarted_) {
    WSACleanup();
  }
}

struct PolledSim::Process {
  explicit Process(const std::vector<std::string>& args) : sim(args) {}
  BrokeredSim sim;
};

PolledSim::PolledSim(const std::vector<std::string>& args)
    : process_(std::make_unique<Process>(args)) {
  if (process_->sim.running()) {
    port_ = process_->sim.port();
  } else {
    problem_ = "no simulator from the broker: " + process_->sim.error();
  }
}

// Defaulted here, where Process is a complete type, as the unique_ptr needs to delete it.
PolledSim::~PolledSim() = default;

}  // namespace pinwatch::test
