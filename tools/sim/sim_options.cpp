// Command line of pe08-sim.
#include "sim/sim_options.h"

#include <cerrno>
#include <cstdlib>

namespace pinwatch::sim {
namespace {

struct FaultName {
  FaultMode mode;
  const char* name;
};

constexpr FaultName kFaultNames[] = {
    {FaultMode::kNone, "none"},
    {FaultMode::kRefuse, "refuse"},
    {FaultMode::kBlackhole, "blackhole"},
    {FaultMode::kSilent, "silent"},
    {FaultMode::kDrip, "drip"},
    {FaultMode::kNoTag, "notag"},
    {FaultMode::kGarbage, "garbage"},
    {FaultMode::kOversize, "oversize"},
    {FaultMode::kReset, "reset"},
    {FaultMode::kResetInDigits, "reset-in-digits"},
    {FaultMode::kStallInDigits, "stall-in-digits"},
    {FaultMode::kFragments, "fragments"},
    {FaultMode::kCloseBeforeReply, "close-before-reply"},
};

// A decimal integer in [min, max], the whole text.
std::optional<int> ParseInt(const std::string& text, long min, long max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || value < min || value > max) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

ParseOutcome Error(std::string text) {
  ParseOutcome outcome;
  outcome.kind = ParseOutcome::kError;
  outcome.error = std::move(text);
  return outcome;
}

}  // namespace

const char* FaultModeName(FaultMode mode) {
  for (const FaultName& entry : kFaultNames) {
    if (entry.mode == mode) {
      return entry.name;
    }
  }
  return "?";
}

std::optional<FaultMode> FaultModeFromName(const std::string& name) {
  for (const FaultName& entry : kFaultNames) {
    if (name == entry.name) {
      return entry.mode;
    }
  }
  return std::nullopt;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  ParseOutcome outcome;
  SimOptions& options = outcome.options;
  bool walk = false;
  bool scripted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      outcome.kind = ParseOutcome::kHelp;
      return outcome;
    }
    if (arg == "--walk") {
      walk = true;
      continue;
    }
    if (arg == "--stdin") {
      scripted = true;
      continue;
    }
    if (arg == "--log") {
      options.log = true;
      continue;
    }
    const bool takesValue = arg == "--port" || arg == "--bind" || arg == "--port-file" ||
                            arg == "--inputs" || arg == "--step-ms" || arg == "--fault" ||
                            arg == "--drip-ms";
    if (!takesValue) {
      return Error("unknown option '" + arg + "'");
    }
    if (i + 1 >= args.size()) {
      return Error(arg + " needs a value");
    }
    const std::string& value = args[++i];
    if (arg == "--port") {
      const auto port = ParseInt(value, 0, 65535);
      if (!port) {
        return Error("--port wants a number from 0 to 65535, not '" + value + "'");
      }
      options.port = *port;
    } else if (arg == "--bind") {
      options.bindText = value;
    } else if (arg == "--port-file") {
      if (value.empty()) {
        return Error("--port-file wants a path");
      }
      options.portFile = value;
    } else if (arg == "--inputs") {
      const auto inputs = ParseInputDigits(value);
      if (!inputs) {
        return Error("--inputs wants eight 0/1 digits, not '" + value + "'");
      }
      options.inputs = *inputs;
    } else if (arg == "--step-ms" || arg == "--drip-ms") {
      const auto ms = ParseInt(value, 1, 3600000);
      if (!ms) {
        return Error(arg + " wants milliseconds from 1 to 3600000, not '" + value + "'");
      }
      (arg == "--step-ms" ? options.stepMs : options.dripMs) = *ms;
    } else {
      const auto fault = FaultModeFromName(value);
      if (!fault) {
        return Error("unknown fault mode '" + value + "' (see --help)");
      }
      options.fault = *fault;
    }
  }
  if (walk && scripted) {
    return Error("--walk and --stdin exclude each other");
  }
  options.inputMode = walk ? InputMode::kWalk : scripted ? InputMode::kStdin : InputMode::kFixed;
  const auto bind = ParseLoopbackAddress(options.bindText);
  if (!bind) {
    return Error("refusing to bind '" + options.bindText +
                 "': only a loopback address (127.0.0.0/8 or ::1) is allowed");
  }
  options.bind = *bind;
  outcome.kind = ParseOutcome::kRun;
  return outcome;
}

std::string UsageText() {
  return R"(Usage: pe08-sim [OPTIONS]
Simulates a LanTick PE-0-8 I/O module on loopback: answers "GET /stat.php" over
HTTP/1.1 with a status page holding <in> and eight input digits (the first is
input 1), then closes the connection. Other paths get 404.

Where:
  --port N          TCP port; 0 or absent: any free port
  --bind ADDR       loopback address to listen on (default 127.0.0.1); anything
                    outside 127.0.0.0/8 and ::1 is refused (exit code 2)
  --port-file PATH  write the port number to PATH once listening
Inputs:
  --inputs DIGITS   fixed inputs, eight 0/1 digits (default 00000000); with
                    --stdin, the inputs until the first line
  --walk            walking pattern: a running light, then counting 0..255
  --step-ms N       milliseconds per step of --walk (default 2000)
  --stdin           read lines of eight 0/1 digits from stdin; each valid line
                    sets the inputs, invalid lines are reported on stderr
Faults (every connection gets the fault):
  --fault MODE      one of:
      none                no fault (the default)
      refuse              connections are refused
      blackhole           connections never complete (backlog kept full)
      silent              read the request, never answer nor close
      drip                the reply one byte every --drip-ms
      notag               a valid 200 page without <in>
      garbage             random bytes
      oversize            a page of more than 10000 bytes, <in> after byte 10000
      reset               part of the reply, then a connection reset
      reset-in-digits     the reply up to four digits after <in>, then a reset
      stall-in-digits     the reply up to four digits after <in>, then silence
      fragments           the reply in small pieces, <in> split across them
      close-before-reply  accept and close at once, without a byte
  --drip-ms N       milliseconds between the bytes of --fault drip (default 500)
Other:
  --log             one line per request on stderr: time, peer, request line,
                    status, inputs sent
  --help            this text

On start it prints "pe08-sim listening on ADDR:PORT" on stdout (with --fault
refuse once the port is bound, with blackhole once its backlog is full).
SIGINT and SIGTERM end it (exit code 0). Exit codes: 1 for a failure to listen
or to write the port file, 2 for a bad command line.
)";
}

}  // namespace pinwatch::sim
