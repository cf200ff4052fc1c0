// pe08-sim: entry point. Reads the command line, installs the stop signals,
// opens the server, announces the port and runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sim_server.h"

namespace {

// The stop signals arrive as a readable descriptor in the poll loop (signalfd), not
// through a handler: nothing runs asynchronously, and no signal can slip in between
// a check and the wait.
bool InstallStopSignals(int* readFd) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) {
    return false;
  }
  *readFd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  if (*readFd < 0) {
    return false;
  }
  // A peer that has gone must not kill us: send reports EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// Written beside the target and renamed over it, so a script polling for the file
// never reads half a number.
bool WritePortFile(const std::string& path, int port) {
  const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fprintf(file, "%d\n", port) > 0;
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using pinwatch::sim::ParseOutcome;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseOutcome outcome = pinwatch::sim::ParseCommandLine(args);
  if (outcome.kind == ParseOutcome::kHelp) {
    std::fputs(pinwatch::sim::UsageText().c_str(), stdout);
    return 0;
  }
  if (outcome.kind == ParseOutcome::kVersion) {
    std::fputs(pinwatch::sim::VersionText().c_str(), stdout);
    return 0;
  }
  if (outcome.kind == ParseOutcome::kError) {
    std::fprintf(stderr, "pe08-sim: %s\nTry 'pe08-sim --help' for more information.\n",
                 outcome.error.c_str());
    return 2;
  }

  int stopFd = -1;
  if (!InstallStopSignals(&stopFd)) {
    std::fprintf(stderr, "pe08-sim: cannot install signal handlers: %s\n", std::strerror(errno));
    return 1;
  }
  pinwatch::sim::SimServer server(outcome.options);
  std::string error;
  if (!server.Open(&error)) {
    std::fprintf(stderr, "pe08-sim: %s\n", error.c_str());
    return 1;
  }
  const std::string& portFile = outcome.options.portFile;
  if (!portFile.empty() && !WritePortFile(portFile, server.port())) {
    std::fprintf(stderr, "pe08-sim: cannot write the port file %s: %s\n", portFile.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::printf("pe08-sim listening on %s\n", server.endpoint().c_str());
  std::fflush(stdout);
  return server.Run(stopFd);
}
