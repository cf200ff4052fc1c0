// Lines of the --stdin input script.
#include "sim/script_lines.h"

namespace pinwatch::sim {

// Cuts a byte stream into lines: Append keeps the unfinished tail in pending_ between calls and
// Finish hands it out at the end, so "01\n10" gives "01" now and "10" at Finish.
std::vector<std::string> ScriptLines::Append(std::string_view bytes) {
  std::vector<std::string> lines;
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    lines.push_back(pending_.substr(start, end - start));
    start = end + 1;
  }
  pending_.erase(0, start);
  // Measured after the cutting, so only the unended tail counts; 1025 bytes of it go out.
  if (pending_.size() > kMaxPending) {
    lines.push_back(pending_);
    pending_.clear();
  }
  return lines;
}

std::optional<std::string> ScriptLines::Finish() {
  if (pending_.empty()) {
    return std::nullopt;
  }
  std::string last;
  last.swap(pending_);
  return last;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      c = '?';
    }
  }
  return text;
}

}  // namespace pinwatch::sim
