// HostOutput: the harness's one way to the screen. Every line gets its time stamp
// and is flushed at once (scripts read it through a pipe); with lamps on, the lamp
// row stays below the last line and is redrawn after each one.
//
// Contract: all members may be called from any thread (the plugin calls back from
// its polling thread); one mutex orders whole lines. `out` and the clock must
// outlive the object. Nothing here throws beyond what the stream does.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "host/lamp_row.h"

namespace pinwatch::host {

class HostOutput {
 public:
  // Time since the start of the run.
  using Clock = std::function<std::chrono::milliseconds()>;

  // `lamps` empty: plain lines only (a pipe, or --quiet-lamps).
  HostOutput(std::ostream& out, Clock sinceStart, std::optional<LampGlyphs> lamps);
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;

  void Note(std::string_view text);  // the harness's own report
  void Log(std::string_view text);   // a log line of the plugin
  void Set(std::string_view name, std::string_view value);
  void Clear(std::string_view name);
  // Leaves the lamp row on screen with the cursor on the next line.
  void Finish();

 private:
  // Both need mutex_ held.
  void WriteLine(const std::string& line);
  void EraseLampRow();

  std::mutex mutex_;
  std::ostream& out_;  // guarded by mutex_
  const Clock sinceStart_;
  const std::optional<LampGlyphs> lamps_;
  LampState state_;                 // guarded by mutex_
  std::size_t lampRowColumns_ = 0;  // guarded by mutex_; 0 while no row is shown
};

}  // namespace pinwatch::host
