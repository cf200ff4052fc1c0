// The command line of pe08-sim: where it listens, which inputs it reports and
// which fault it plays. Parsing is pure; errors come back as text, never thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_mode.h"
#include "sim/input_pattern.h"
#include "sim/loopback_address.h"

namespace pinwatch::sim {

struct SimOptions {
  int port = 0;  // 0: any free port
  std::string bindText = "127.0.0.1";
  LoopbackAddress bind;  // parsed from bindText
  std::string portFile;  // empty: none
  InputMode inputMode = InputMode::kFixed;
  std::uint8_t inputs = 0;  // fixed value, or the start value of --stdin
  int stepMs = 2000;
  int dripMs = 500;
  FaultMode fault = FaultMode::kNone;
  bool log = false;
};

struct ParseOutcome {
  enum Kind { kRun, kHelp, kVersion, kError };
  Kind kind = kError;
  SimOptions options;  // valid for kRun
  std::string error;   // for kError: one line, without the program name
};

// `args` without the program name. "--port 80" and "--port=80" both work, the last
// of a repeated option counts. A non-loopback --bind is an error.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();

// The --version line: the program's name and the project version.
std::string VersionText();

}  // namespace pinwatch::sim
