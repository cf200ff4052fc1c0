// HostOutput: time-stamped lines and the lamp row under them.
#include "host/host_output.h"

#include <utility>

#include "host/event_lines.h"

namespace pinwatch::host {

HostOutput::HostOutput(std::ostream& out, Clock sinceStart, std::optional<LampGlyphs> lamps)
    : out_(out), sinceStart_(std::move(sinceStart)), lamps_(lamps) {}

void HostOutput::Note(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The clock is read with the mutex held, so the stamps follow the order in which the lines are
  // printed.
  WriteLine(NoteLine(sinceStart_(), text));
}

void HostOutput::Log(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine(LogLine(sinceStart_(), text));
}

void HostOutput::Set(std::string_view name, std::string_view value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The state changes first because WriteLine draws the lamp row from it; the other way round the
  // row would lag one change behind.
  ApplySetVariable(state_, name, value);
  WriteLine(SetLine(sinceStart_(), name, value));
}

void HostOutput::Clear(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyClearVariable(state_, name);
  WriteLine(ClearLine(sinceStart_(), name));
}

void HostOutput::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zeroing the count keeps a later line from blanking a row that is already finished, and makes a
  // second call do nothing.
  if (lampRowColumns_ > 0) {
    out_ << '\n';
    lampRowColumns_ = 0;
    out_.flush();
  }
}

void HostOutput::EraseLampRow() {
  if (lampRowColumns_ > 0) {
    // Spaces rather than an escape sequence: a Windows console may not know those.
    out_ << '\r' << std::string(lampRowColumns_, ' ') << '\r';
    lampRowColumns_ = 0;
  }
}

void HostOutput::WriteLine(const std::string& line) {
  // The row ends without a newline, so the cursor still stands on it; the new line would otherwise
  // be appended to the row.
  EraseLampRow();
  out_ << line << '\n';
  if (lamps_) {
    const std::string row = RenderLampRow(state_, *lamps_);
    out_ << row;
    lampRowColumns_ = DisplayColumns(row);
  }
  out_.flush();
}

}  // namespace pinwatch::host
