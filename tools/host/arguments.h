// The harness's command line: PLUGIN [--seconds N] [--quiet-lamps], --help and
// --version. CLI11 does the tokenising, so "--seconds 5" and "--seconds=5" both work.
//
// Contract: pure functions, no I/O; a usage error comes back as a value with a
// one-line message for the user, never as an exception.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinwatch::host {

struct HostOptions {
  std::string pluginPath;
  // How long the plugin stays connected; empty: until Ctrl-C.
  std::optional<std::chrono::milliseconds> runFor;
  bool quietLamps = false;
};

struct ParsedArguments {
  enum class Outcome { kRun, kHelp, kVersion, kUsageError };
  Outcome outcome = Outcome::kUsageError;
  HostOptions options;  // meaningful for kRun
  std::string error;    // meaningful for kUsageError: one line, no program name
};

// Parses the arguments after the program name. Options may stand before or after
// the plugin path; "--seconds N" and "--seconds=N" both work, the last one counts.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

// A non-negative number of seconds with at most three decimals ("10", "0.25"),
// up to kMaxRunSeconds; empty when the text is anything else.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);
inline constexpr long long kMaxRunSeconds = 10'000'000;

// The help text, naming the program as `program`.
std::string UsageText(std::string_view program);

// The --version line: the program's name and the project version.
std::string VersionText(std::string_view program);

}  // namespace pinwatch::host
