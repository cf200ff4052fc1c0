// Command-line parsing of pinwatch-host.
#include "host/arguments.h"

namespace pinwatch::host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

ParsedArguments UsageError(std::string message) {
  ParsedArguments parsed;
  parsed.outcome = ParsedArguments::Outcome::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

constexpr std::string_view kSecondsOption = "--seconds";

}  // namespace

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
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
  long long scale = 100;
  for (char c : fraction) {
    if (!IsDigit(c)) {
      return std::nullopt;
    }
    millis += (c - '0') * scale;
    scale /= 10;
  }
  if (seconds > kMaxRunSeconds || (seconds == kMaxRunSeconds && millis > 0)) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(seconds * 1000 + millis);
}

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  bool havePlugin = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.outcome = ParsedArguments::Outcome::kHelp;
      return parsed;
    }
    if (arg == "--quiet-lamps") {
      parsed.options.quietLamps = true;
      continue;
    }
    std::string_view value;
    bool isSeconds = false;
    if (arg == kSecondsOption) {
      if (i + 1 == args.size()) {
        return UsageError("--seconds needs a number of seconds");
      }
      value = args[++i];
      isSeconds = true;
    } else if (arg.compare(0, kSecondsOption.size() + 1, "--seconds=") == 0) {
      value = std::string_view(arg).substr(kSecondsOption.size() + 1);
      isSeconds = true;
    }
    if (isSeconds) {
      const auto runFor = ParseSeconds(value);
      if (!runFor) {
        return UsageError("--seconds takes a number from 0 to " + std::to_string(kMaxRunSeconds) +
                          " (up to 3 decimals), not \"" + std::string(value) + "\"");
      }
      parsed.options.runFor = runFor;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    }
    if (havePlugin) {
      return UsageError("only one plugin file, got \"" + parsed.options.pluginPath + "\" and \"" +
                        arg + "\"");
    }
    if (arg.empty()) {
      return UsageError("the plugin path is empty");
    }
    parsed.options.pluginPath = arg;
    havePlugin = true;
  }
  if (!havePlugin) {
    return UsageError("no plugin file given");
  }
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
      "  --help          this text\n"
      "\n"
      "Ctrl-C disconnects and unloads the plugin; a second Ctrl-C ends at once.\n"
      "Exit status: 0 after a normal run, 1 when the plugin cannot be loaded or lacks\n"
      "an export, 2 for a usage error.\n";
  return text;
}

}  // namespace pinwatch::host
