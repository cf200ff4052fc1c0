// Command-line parsing of pinwatch-host.
#include "host/arguments.h"

#include <CLI/CLI.hpp>

#include "cli/usage_error.h"

namespace pinwatch::host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leaves options at their defaults; only outcome and error carry meaning in this result.
ParsedArguments UsageError(std::string message) {
  ParsedArguments parsed;
  parsed.outcome = ParsedArguments::Outcome::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

// Works in integers, so no rounding creeps in: "12.05" splits into "12" and "05", giving 12 s and
// 0*100 + 5*10 = 50 ms, hence 12050 ms. Signs, spaces and exponents fail the digit checks.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Without a dot, find gives npos and substr then takes the whole text.
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Nine digits keep the sum below far from overflow, and three decimals are as fine as
  // milliseconds go. This also refuses "", ".5" and "5."; a second dot ends up in the fraction and
  // fails there as a non-digit.
  if (whole.empty() || whole.size() > 9 || fraction.size() > 3 ||
      (dot != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  long long seconds = 0;
  for (char c : whole) {
    if (!IsDigit(c)) {
      return std::nullopt;
    }
    seconds = seconds * 10 + (c - '0');
  }
  long long millis = 0;
  // Weight of the next decimal in milliseconds: "25" gives 2*100 + 5*10 = 250, so missing decimals
  // count as zeros.
  long long scale = 100;
  for (char c : fraction) {
    if (!IsDigit(c)) {
      return std::nullopt;
    }
    millis += (c - '0') * scale;
    scale /= 10;
  }
  // The limit itself is allowed: "10000000.000" passes, "10000000.001" does not.
  if (seconds > kMaxRunSeconds || (seconds == kMaxRunSeconds && millis > 0)) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(seconds * 1000 + millis);
}

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  CLI::App app{"", "pinwatch-host"};
  // The help text is ours (UsageText); CLI11 only reports that it was asked for.
  app.set_help_flag("-h,--help");
  app.set_version_flag("--version");
  // "/seconds" is a path, not an option, on every platform.
  app.allow_windows_style_options(false);
  // Unknown arguments collect in app.remaining() instead of throwing, so that ExtrasText can word
  // the message.
  app.allow_extras();
  // A list although one path is wanted: a second path then reaches the size check below, whose
  // message names both.
  std::vector<std::string> plugins;
  // Kept as text so that ParseSeconds applies its own rules and the error can quote what was
  // typed. Empty means the option was not given.
  std::optional<std::string> seconds;
  bool quietLamps = false;
  app.add_option("PLUGIN", plugins);
  app.add_option("--seconds", seconds)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--quiet-lamps", quietLamps);

  ParsedArguments parsed;
  try {
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand before
    // the general one. Both return ahead of the checks below, which is why --help needs no plugin
    // path.
    app.parse(cli::ReversedForCli11(args));
  } catch (const CLI::CallForHelp&) {
    parsed.outcome = ParsedArguments::Outcome::kHelp;
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.outcome = ParsedArguments::Outcome::kVersion;
    return parsed;
  } catch (const CLI::ParseError& error) {
    return UsageError(cli::ParseErrorText(error));
  }
  // Comes before the plugin checks: the value after a misspelt option can land among the plugins,
  // and a complaint about two plugin files would hide the real mistake.
  if (const std::string extras = cli::ExtrasText(app.remaining()); !extras.empty()) {
    return UsageError(extras);
  }
  if (seconds) {
    // An empty runFor means "until Ctrl-C", so a text that fails to parse has to return here
    // rather than turn into an endless run.
    parsed.options.runFor = ParseSeconds(*seconds);
    if (!parsed.options.runFor) {
      return UsageError("--seconds takes a number from 0 to " + std::to_string(kMaxRunSeconds) +
                        " (up to 3 decimals), not \"" + *seconds + "\"");
    }
  }
  if (plugins.empty()) {
    return UsageError("no plugin file given");
  }
  if (plugins.size() > 1) {
    return UsageError("only one plugin file, got \"" + plugins[0] + "\" and \"" + plugins[1] +
                      "\"");
  }
  if (plugins.front().empty()) {
    return UsageError("the plugin path is empty");
  }
  parsed.options.pluginPath = plugins.front();
  parsed.options.quietLamps = quietLamps;
  // Set only once every check has passed; until then the outcome keeps its default, kUsageError.
  parsed.outcome = ParsedArguments::Outcome::kRun;
  return parsed;
}

std::string UsageText(std::string_view program) {
  std::string text = "usage: ";
  text += program;
  text +=
      " PLUGIN [--seconds N] [--quiet-lamps]\n"
      "\n"
      "Loads the plugin module PLUGIN, calls it the way the softphone host does and\n"
      "prints every log line and variable change with the time since start.\n"
      "\n"
      "  --seconds N     Disconnect after N seconds (decimals allowed) instead of\n"
      "                  waiting for Ctrl-C\n"
      "  --quiet-lamps   no row of input lamps, even on a terminal\n"
      "  --version       the program's version\n"
      "  --help          this text\n"
      "\n"
      "Ctrl-C disconnects and unloads the plugin; a second Ctrl-C ends at once.\n"
      "Exit status: 0 when every poll of the run brought the inputs, 3 when one did\n"
      "not (the verdict says how many did, the line after it why), 1 when the plugin\n"
      "cannot be loaded or lacks an export, 2 for a usage error.\n";
  return text;
}

std::string VersionText(std::string_view program) {
  std::string text(program);
  // PINWATCH_VERSION must be a string literal, since it is joined to its neighbours at compile
  // time.
  text += " " PINWATCH_VERSION "\n";
  return text;
}

}  // namespace pinwatch::host
