// The fault matrix: every pe08-sim fault mode that a build of the module is polled
// through, in one table for the native tests (Pinwatch.so) and the Wine tests
// (Pinwatch.dll), and what the host must see for each: the poll's log lines, the
// input byte or none, the next poll one period later, a prompt Disconnect.
//
// A FaultPoll drives one loaded module against one simulator; the tests start the
// simulator their own way (SimProcess natively, through the simulator broker under
// Wine) and hand over its port. Several FaultPolls may run at once, each with its
// own module copy and recorder; one thread drives each.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/host_recorder.h"
#include "support/loaded_plugin.h"

namespace pinwatch::test {

// The inputs every simulator of the matrix serves, and the byte they make.
inline constexpr char kFaultSimInputs[] = "11010010";
inline constexpr char kFaultSimState[] = "210";

struct SimFaultRow {
  const char* name;
  std::vector<std::string> simArgs;  // besides --inputs
  bool connects;                     // the connection stands: "Connected to device"
  // The poll's last log line as the module words it (without prefix and the
  // channel's newline). Winsock numbers its errors apart from POSIX: where the
  // line holds one, lastLineOnWindows gives the Windows text; null: the same.
  const char* lastLine;
  const char* lastLineOnWindows;
  bool yieldsState;  // the reply still yields the input byte
};

// The rows, in the order the tests list them.
const std::vector<SimFaultRow>& SimFaultRows();

// Rows print as their names in test listings.
void PrintTo(const SimFaultRow& row, std::ostream* out);

class FaultPoll {
 public:
  // Points the loaded `plugin` at the simulator on `simPort` through its settings
  // file, registers `host` as its host and calls Connect.
  FaultPoll(const SimFaultRow& row, LoadedPlugin& plugin, HostRecorder& host, int simPort);

  // Waits until the poll has logged its last line and the next poll has begun (or
  // a bound that only a hang reaches has passed), then calls Disconnect and times it.
  void Finish();

  // Checks what the host saw against the row (gtest expectations).
  void Check() const;

  const SimFaultRow& row() const { return row_; }

 private:
  std::string Line(const std::string& message) const { return prefix_ + message + "\n"; }
  std::string LastLine() const;

  const SimFaultRow& row_;
  LoadedPlugin& plugin_;
  HostRecorder& host_;
  std::string prefix_;  // "<" + the module's file name + "> "
  std::string connectLine_;
  int connectResult_ = -1;
  int disconnectResult_ = -1;
  std::chrono::steady_clock::duration disconnectTook{};
};

}  // namespace pinwatch::test
