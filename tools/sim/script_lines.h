// The input script of --stdin as lines: the bytes read from stdin, in whatever
// pieces they come, cut at each '\n'. Not thread-safe; the simulator has one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinwatch::sim {

class ScriptLines {
 public:
  // No script line is this long: a longer run without a '\n' is taken as a line
  // of its own (and refused as one), so stdin cannot fill our memory.
  static constexpr std::size_t kMaxPending = 1024;

  // Adds `bytes`; returns the lines they complete, in order, without the '\n'.
  std::vector<std::string> Append(std::string_view bytes);
  // At the end of the input: the last line when no '\n' ended it.
  std::optional<std::string> Finish();

 private:
  std::string pending_;  // a line not yet ended by '\n'
};

// `text` with every control and non-ASCII byte as '?', fit for a message.
std::string Printable(std::string text);

}  // namespace pinwatch::sim
