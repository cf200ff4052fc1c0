// Command line of pe08-sim.
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <tuple>

#include "cli/usage_error.h"

namespace pinwatch::sim {
namespace {

// Turns the argument list into a SimOptions or a one-line error, and holds the table that ties
// each FaultMode to its command-line name. ParseCommandLine works in two passes: CLI11 sorts the
// arguments into optional texts, then the texts present are checked and stored, and the first
// mistake ends the parse through Error. Name lookups in both directions, and the list in the
// unknown-mode message, come from kFaultNames. The loopback check comes last, and kRun is set only
// after it.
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
  // strtol alone would take leading spaces, a sign or trailing letters; this check turns away '
  // 80', '+80', '-1' and '80x', while '0080' passes as 80.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Too many digits for a long set errno to ERANGE. The callers' limits, at most 3600000, keep the
  // cast to int exact.
  if (errno != 0 || value < min || value > max) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// Builds a fresh outcome, so options filled before the mistake are not handed back.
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
  // Reached only by a value outside kFaultNames, so a new FaultMode needs its row there to be
  // named and accepted.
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

std::vector<std::string> FaultModeNames() {
  std::vector<std::string> names;
  for (const FaultName& entry : kFaultNames) {
    names.emplace_back(entry.name);
  }
  return names;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  CLI::App app{"", "pe08-sim"};
  // The help text is ours (UsageText); CLI11 only reports that it was asked for.
  app.set_help_flag("-h,--help");
  // CLI11 announces this flag by throwing CallForVersion, which ends the parse; the text itself
  // comes from VersionText.
  app.set_version_flag("--version");
  // Leftover words are collected instead of raising CLI11's own error, so ExtrasText can word the
  // message.
  app.allow_extras();
  // Every value is taken as text and checked below, so each mistake gets a message
  // that names the option and the text.
  std::optional<std::string> port;
  // An unset optional means the option was absent and the default in SimOptions stands, while an
  // empty text was given and has to pass the checks.
  std::optional<std::string> bind;
  std::optional<std::string> portFile;
  std::optional<std::string> inputs;
  std::optional<std::string> stepMs;
  std::optional<std::string> fault;
  std::optional<std::string> dripMs;
  bool walk = false;
  bool scripted = false;
  bool log = false;
  // Without this policy CLI11 rejects a single-value option given twice; with it '--port 80 --port
  // 81' yields 81.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--port", port)->multi_option_policy(last);
  app.add_option("--bind", bind)->multi_option_policy(last);
  app.add_option("--port-file", portFile)->multi_option_policy(last);
  app.add_option("--inputs", inputs)->multi_option_policy(last);
  app.add_option("--step-ms", stepMs)->multi_option_policy(last);
  app.add_option("--fault", fault)->multi_option_policy(last);
  app.add_option("--drip-ms", dripMs)->multi_option_policy(last);
  app.add_flag("--walk", walk);
  app.add_flag("--stdin", scripted);
  app.add_flag("--log", log);

  ParseOutcome outcome;
  try {
    // CLI11's vector overload reads from the back, so the arguments go in reversed. Values are
    // unchecked at this point, hence '--port abc --help' still gives the help.
    app.parse(cli::ReversedForCli11(args));
  } catch (const CLI::CallForHelp&) {
    // Help and version derive from ParseError, so their handlers must stand before the general one
    // or both would come out as errors.
    outcome.kind = ParseOutcome::kHelp;
    return outcome;
  } catch (const CLI::CallForVersion&) {
    outcome.kind = ParseOutcome::kVersion;
    return outcome;
  } catch (const CLI::ParseError& error) {
    return Error(cli::ParseErrorText(error));
  }
  if (const std::string extras = cli::ExtrasText(app.remaining()); !extras.empty()) {
    return Error(extras);
  }

  SimOptions& options = outcome.options;
  if (port) {
    const auto value = ParseInt(*port, 0, 65535);
    if (!value) {
      return Error("--port wants a number from 0 to 65535, not '" + *port + "'");
    }
    options.port = *value;
  }
  if (bind) {
    options.bindText = *bind;
  }
  if (portFile) {
    if (portFile->empty()) {
      return Error("--port-file wants a path");
    }
    options.portFile = *portFile;
  }
  if (inputs) {
    const auto value = ParseInputDigits(*inputs);
    if (!value) {
      return Error("--inputs wants eight 0/1 digits, not '" + *inputs + "'");
    }
    options.inputs = *value;
  }
  // Both options share one check. The tuples hold pointers, so copying them into the loop
  // variables still reaches the texts and the fields of options; *text asks whether the option was
  // given, **text is its string.
  for (auto [name, text, field] : {std::tuple{"--step-ms", &stepMs, &options.stepMs},
                                   std::tuple{"--drip-ms", &dripMs, &options.dripMs}}) {
    if (*text) {
      const auto ms = ParseInt(**text, 1, 3600000);
      if (!ms) {
        return Error(std::string(name) + " wants milliseconds from 1 to 3600000, not '" + **text +
                     "'");
      }
      *field = *ms;
    }
  }
  if (fault) {
    const auto mode = FaultModeFromName(*fault);
    if (!mode) {
      std::string known;
      for (const std::string& name : FaultModeNames()) {
        known += (known.empty() ? "" : ", ") + name;
      }
      return Error("unknown fault mode '" + *fault + "' (one of " + known + ")");
    }
    options.fault = *mode;
  }
  if (walk && scripted) {
    return Error("--walk and --stdin exclude each other");
  }
  options.inputMode = walk ? InputMode::kWalk : scripted ? InputMode::kStdin : InputMode::kFixed;
  options.log = log;
  // The default address goes through the same check, so a kRun outcome has bind filled in whether
  // or not --bind was given.
  const auto address = ParseLoopbackAddress(options.bindText);
  if (!address) {
    return Error("refusing to bind '" + options.bindText +
                 "': only a loopback address (127.0.0.0/8 or ::1) is allowed");
  }
  options.bind = *address;
  outcome.kind = ParseOutcome::kRun;
  return outcome;
}

std::string UsageText() {
  // Plain text, not built from the code: the mode names and the defaults 00000000, 2000 and 500
  // have to be changed here along with kFaultNames and SimOptions.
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
  --version         the program's version
  --help            this text

On start it prints "pe08-sim listening on ADDR:PORT" on stdout (with --fault
refuse once the port is bound, with blackhole once its backlog is full).
SIGINT and SIGTERM end it (exit code 0). Exit codes: 1 for a failure to listen
or to write the port file, 2 for a bad command line.
)";
}

// PINWATCH_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
std::string VersionText() { return "pe08-sim " PINWATCH_VERSION "\n"; }

}  // namespace pinwatch::sim
