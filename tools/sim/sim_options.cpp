// Command line of pe08-sim.
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <tuple>

#include "cli/usage_error.h"

namespace pinwatch::sim {
namespace {

// A decimal integer in [min, max], the whole text.
std::optional<int> ParseInt(const std::string& text, long min, long max) {
  // strtol by itself would take leading blanks, a sign or trailing text; the digits-only test
  // refuses " 80", "+80" and "80x" beforehand. Leading zeros pass: "0080" is 80.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // strtol reports overflow through errno and leaves it alone on success, so an old value has to
  // be cleared first or a good number would be refused.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || value < min || value > max) {
    return std::nullopt;
  }
  // The narrowing loses nothing as long as `max` fits an int; the largest one passed here is
  // 3600000.
  return static_cast<int>(value);
}

ParseOutcome Error(std::string text) {
  ParseOutcome outcome;
  outcome.kind = ParseOutcome::kError;
  outcome.error = std::move(text);
  return outcome;
}

// The values as typed: each is checked apart below, so that every mistake gets a
// message that names the option and the text.
struct TypedOptions {
  // An absent option is nullopt, one given as an empty text is "": the first keeps the default,
  // the second goes through the checks.
  std::optional<std::string> port;
  std::optional<std::string> bind;
  std::optional<std::string> portFile;
  std::optional<std::string> inputs;
  std::optional<std::string> stepMs;
  std::optional<std::string> fault;
  std::optional<std::string> dripMs;
  bool walk = false;
  bool scripted = false;
  bool log = false;
};

// Reads `args` into `typed`; an outcome when the command line ends there (help,
// version, a word CLI11 refuses), nullopt to go on.
std::optional<ParseOutcome> ReadWords(const std::vector<std::string>& args, TypedOptions* typed) {
  CLI::App app{"", "pe08-sim"};
  // The help text is ours (UsageText); CLI11 only reports that it was asked for.
  app.set_help_flag("-h,--help");
  app.set_version_flag("--version");
  // Unknown words do not throw with this set; they gather in app.remaining(), from which the
  // message is made after the parse.
  app.allow_extras();
  // Set on each option that takes a value: "--port 80 --port 81" leaves "81" in typed->port, where
  // CLI11 would otherwise refuse the repetition.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--port", typed->port)->multi_option_policy(last);
  app.add_option("--bind", typed->bind)->multi_option_policy(last);
  app.add_option("--port-file", typed->portFile)->multi_option_policy(last);
  app.add_option("--inputs", typed->inputs)->multi_option_policy(last);
  app.add_option("--step-ms", typed->stepMs)->multi_option_policy(last);
  app.add_option("--fault", typed->fault)->multi_option_policy(last);
  app.add_option("--drip-ms", typed->dripMs)->multi_option_policy(last);
  app.add_flag("--walk", typed->walk);
  app.add_flag("--stdin", typed->scripted);
  app.add_flag("--log", typed->log);

  ParseOutcome outcome;
  // CLI11 signals help and version by throwing, and both types derive from ParseError. Their
  // handlers must stay ahead of the general one, or --help would end as an error.
  try {
    // CLI11 takes words from the back of the vector it parses, so it needs them in reverse order.
    app.parse(cli::ReversedForCli11(args));
  } catch (const CLI::CallForHelp&) {
    outcome.kind = ParseOutcome::kHelp;
    return outcome;
  } catch (const CLI::CallForVersion&) {
    outcome.kind = ParseOutcome::kVersion;
    return outcome;
  } catch (const CLI::ParseError& error) {
    return Error(cli::ParseErrorText(error));
  }
  // Reached only when nothing was thrown, so a stray word next to --help goes unreported and the
  // help is shown.
  if (const std::string extras = cli::ExtrasText(app.remaining()); !extras.empty()) {
    return Error(extras);
  }
  return std::nullopt;
}

// Each Take* moves checked values into `options`, or returns the message of the
// first mistake; "" when all is well.
std::string TakeListening(const TypedOptions& typed, SimOptions* options) {
  if (typed.port) {
    const auto value = ParseInt(*typed.port, 0, 65535);
    // ParseInt gives nullopt for both a malformed text and a number out of range, so "http" and
    // "65536" get the same message.
    if (!value) {
      return "--port wants a number from 0 to 65535, not '" + *typed.port + "'";
    }
    options->port = *value;
  }
  if (typed.bind) {
    options->bindText = *typed.bind;
  }
  if (typed.portFile) {
    // An empty portFile in SimOptions means that no file is wanted; letting "" through would
    // silently drop the request.
    if (typed.portFile->empty()) {
      return "--port-file wants a path";
    }
    options->portFile = *typed.portFile;
  }
  return "";
}

// The eight digits become one byte; without --inputs the field keeps its default 0.
std::string TakeInputs(const TypedOptions& typed, SimOptions* options) {
  if (typed.inputs) {
    const auto value = ParseInputDigits(*typed.inputs);
    if (!value) {
      return "--inputs wants eight 0/1 digits, not '" + *typed.inputs + "'";
    }
    options->inputs = *value;
  }
  return "";
}

std::string TakeMilliseconds(const TypedOptions& typed, SimOptions* options) {
  // Each tuple ties an option's name to its typed text and its target field, so both options share
  // one range check and one message. The tuples hold pointers, so writing through `field` reaches
  // `options`.
  for (auto [name, text, field] : {std::tuple{"--step-ms", &typed.stepMs, &options->stepMs},
                                   std::tuple{"--drip-ms", &typed.dripMs, &options->dripMs}}) {
    if (*text) {
      // Zero is refused: "0" is below the minimum of 1, while "3600000", one hour, still passes.
      const auto ms = ParseInt(**text, 1, 3600000);
      if (!ms) {
        return std::string(name) + " wants milliseconds from 1 to 3600000, not '" + **text + "'";
      }
      *field = *ms;
    }
  }
  return "";
}

std::string TakeFault(const TypedOptions& typed, SimOptions* options) {
  if (typed.fault) {
    const auto mode = FaultModeFromName(*typed.fault);
    if (!mode) {
      std::string known;
      for (const std::string& name : FaultModeNames()) {
        // The separator goes before a name once the list has something in it, so there is no comma
        // at either end.
        known += (known.empty() ? "" : ", ") + name;
      }
      return "unknown fault mode '" + *typed.fault + "' (one of " + known + ")";
    }
    options->fault = *mode;
  }
  return "";
}

std::string TakeModeAndLog(const TypedOptions& typed, SimOptions* options) {
  // Only these two conflict, as both name a source of changing inputs; --inputs may stand beside
  // either.
  if (typed.walk && typed.scripted) {
    return "--walk and --stdin exclude each other";
  }
  // With the clash ruled out above, at most one flag is set and the order of the tests does not
  // matter; neither flag means fixed inputs.
  options->inputMode = typed.walk       ? InputMode::kWalk
                       : typed.scripted ? InputMode::kStdin
                                        : InputMode::kFixed;
  options->log = typed.log;
  return "";
}

// The listening address, from --bind or the default: loopback only.
std::string TakeBindAddress(const TypedOptions& /*typed*/, SimOptions* options) {
  // Reads bindText rather than the typed text, so the default address takes the same check as one
  // from --bind. TakeListening must have run by then, or --bind would be ignored.
  const auto address = ParseLoopbackAddress(options->bindText);
  if (!address) {
    return "refusing to bind '" + options->bindText +
           "': only a loopback address (127.0.0.0/8 or ::1) is allowed";
  }
  options->bind = *address;
  return "";
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  TypedOptions typed;
  // Help, version and words that CLI11 refuses end here, before a value is checked: "--help --port
  // x" shows the help.
  if (std::optional<ParseOutcome> ended = ReadWords(args, &typed)) {
    return *ended;
  }
  ParseOutcome outcome;
  // The steps run in this order and the first message wins: "--port x --fault y" reports only the
  // port. TakeBindAddress has to follow TakeListening, which fills bindText.
  for (const auto take :
       {TakeListening, TakeInputs, TakeMilliseconds, TakeFault, TakeModeAndLog, TakeBindAddress}) {
    if (std::string error = take(typed, &outcome.options); !error.empty()) {
      // Returns a fresh outcome, so options filled by earlier steps do not travel with an error.
      return Error(std::move(error));
    }
  }
  // `kind` starts as kError and changes only here, once each step has passed.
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
  --version         the program's version
  --help            this text

On start it prints "pe08-sim listening on ADDR:PORT" on stdout (with --fault
refuse once the port is bound, with blackhole once its backlog is full).
SIGINT and SIGTERM end it (exit code 0). Exit codes: 1 for a failure to listen
or to write the port file, 2 for a bad command line.
)";
}

// The literals are joined at compile time, so PINWATCH_VERSION must be defined as a quoted string.
std::string VersionText() { return "pe08-sim " PINWATCH_VERSION "\n"; }

}  // namespace pinwatch::sim
