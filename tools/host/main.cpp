// pinwatch-host: plays the softphone host for a plugin module, to check a module
// and its settings file before the softphone gets it, and to test the plugin.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/arguments.h"
#include "host/console.h"
#include "host/host_session.h"

// Turns the command line into one of four outcomes: help and version print to stdout and return 0,
// a usage error goes to stderr and returns 2, and a run passes its options to RunHost, whose
// status becomes that of the process. Parsing, the terminal queries and the run share one try
// block, so a std::exception from them ends as a message on stderr.
int main(int argc, char** argv) {
  using pinwatch::host::ParsedArguments;
  try {
    const std::vector<std::string> args = pinwatch::host::CommandLineArguments(argc, argv);
    const ParsedArguments parsed = pinwatch::host::ParseArguments(args);
    switch (parsed.outcome) {
      case ParsedArguments::Outcome::kHelp:
        std::cout << pinwatch::host::UsageText("pinwatch-host") << std::flush;
        return 0;
      case ParsedArguments::Outcome::kVersion:
        std::cout << pinwatch::host::VersionText("pinwatch-host") << std::flush;
        return 0;
      case ParsedArguments::Outcome::kUsageError:
        std::cerr << "pinwatch-host: " << parsed.error << "\n"
                  << "Try 'pinwatch-host --help' for more information.\n"
                  << std::flush;
        return 2;
      case ParsedArguments::Outcome::kRun:
        break;
    }
    std::optional<pinwatch::host::LampGlyphs> lamps;
    // The option is tested first; with it set, the terminal is not queried at all.
    if (!parsed.options.quietLamps && pinwatch::host::StdoutIsTerminal()) {
      lamps = pinwatch::host::TerminalShowsUnicode() ? pinwatch::host::kUnicodeLamps
                                                     : pinwatch::host::kAsciiLamps;
    }
    return pinwatch::host::RunHost(parsed.options, lamps, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "pinwatch-host: " << e.what() << std::endl;
    // Same number as kLoadFailed, so the exit status alone does not tell the two apart.
    return 1;
  }
}
