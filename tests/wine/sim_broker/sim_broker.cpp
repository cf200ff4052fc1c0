// pe08-sim-broker: starts pe08-sim on request, for test programs that cannot start
// a Linux program themselves and end it again (Wine starts one, but hands back no
// process handle to end it by). It listens on 127.0.0.1 and writes its port into
// PORT_FILE once listening.
//
// A client sends the simulator's arguments, one per line, and then an empty line;
// the broker starts the simulator on a free loopback port and answers with that
// port (0 when the simulator did not start) and a newline. The simulator runs until
// the client closes the connection; all of them end with the broker.
//
// Usage: pe08-sim-broker SIM PORT_FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"

namespace {

using pinwatch::test::SimProcess;

constexpr std::size_t kRequestLimit = 64 * 1024;

// The request's arguments; false when the client went away or sent too much.
bool ReadArguments(int connection, std::vector<std::string>* args) {
  std::string text;
  std::size_t end = std::string::npos;
  while ((end = text.find("\n\n")) == std::string::npos) {
    char buffer[512];
    const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0 || text.size() > kRequestLimit) {
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::size_t start = 0;
  while (start <= end) {
    const std::size_t newline = text.find('\n', start);
    args->push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return true;
}

void Serve(int connection, std::string simPath) {
  std::vector<std::string> args;
  if (ReadArguments(connection, &args)) {
    SimProcess sim(simPath, args);
    const std::string reply = std::to_string(sim.running() ? sim.port() : 0) + "\n";
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    char byte = 0;
    while (recv(connection, &byte, 1, 0) > 0) {
      // Nothing more is asked of us: wait for the close.
    }
  }
  close(connection);
}

bool WritePortFile(const std::string& path, int port) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial);
    out << port << "\n";
    if (!out) {
      return false;
    }
  }
  // Whole or not at all for a reader that waits for the file.
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pe08-sim-broker SIM PORT_FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !WritePortFile(argv[2], ntohs(address.sin_port))) {
    std::perror("pe08-sim-broker");
    return 1;
  }
  for (;;) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      std::thread(Serve, connection, std::string(argv[1])).detach();
    }
  }
}
