// What the tools tell a user whose command line CLI11 could not take: one plain
// line, without the program name, shared by pinwatch-host and pe08-sim so both
// word their mistakes alike. Header-only: the simulator also builds on its own.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace pinwatch::cli {

// The message for a parse error of CLI11. An option whose value is missing comes
// back as "--port needs a value"; anything else as CLI11 words it.
inline std::string ParseErrorText(const CLI::ParseError& error) {
  const std::string text = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && text.compare(0, 2, "--") == 0) {
      return text.substr(0, colon) + " needs a value";
    }
  }
  return text;
}

// The message for the arguments that an app parsed with allow_extras() did not
// take, or empty when it took them all: an unknown option names the option.
// The "--" that ends the options shows up among the extras too; it is no mistake.
inline std::string ExtrasText(const std::vector<std::string>& extras) {
  for (const std::string& extra : extras) {
    if (extra == "--") {
      continue;
    }
    if (extra.size() > 1 && extra[0] == '-') {
      return "unknown option " + extra;
    }
    return "unexpected argument \"" + extra + "\"";
  }
  return {};
}

// CLI11 reads its argument list from the back.
inline std::vector<std::string> ReversedForCli11(const std::vector<std::string>& args) {
  return {args.rbegin(), args.rend()};
}

}  // namespace pinwatch::cli
