// Request parsing of pe08-sim.
#include "sim/http_request.h"

namespace pinwatch::sim {
namespace {

// Finds the end of a request head and judges the request by its first line. FirstLine cuts that
// line at the LF and drops one CR before it, for both classification and logging, so either line
// ending gives the same result. The form is checked before the method and the method before the
// path: a POST to an unknown path is kBadMethod, not kNotFound.
std::string_view FirstLine(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::size_t FindHeaderEnd(std::string_view data) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t crlf = data.find("\r\n\r\n");
  const std::size_t lf = data.find("\n\n");
  // npos must be kept apart, as npos + 4 would wrap to 3. Being the largest value, it also loses
  // the comparison below to any real offset.
  const std::size_t crlfEnd = crlf == npos ? npos : crlf + 4;
  const std::size_t lfEnd = lf == npos ? npos : lf + 2;
  return crlfEnd < lfEnd ? crlfEnd : lfEnd;
}

RequestKind ClassifyRequest(std::string_view head) {
  const std::string_view line = FirstLine(head);
  const std::size_t space1 = line.find(' ');
  if (space1 == std::string_view::npos || space1 == 0) {
    return RequestKind::kMalformed;
  }
  const std::size_t space2 = line.find(' ', space1 + 1);
  // Two spaces in a row mean an empty target; refusing it here keeps target.front() below valid.
  if (space2 == std::string_view::npos || space2 == space1 + 1) {
    return RequestKind::kMalformed;
  }
  const std::string_view method = line.substr(0, space1);
  const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
  const std::string_view version = line.substr(space2 + 1);
  // Refuses a bare "HTTP/" and any further space after the version.
  if (version.substr(0, 5) != "HTTP/" || version.size() == 5 ||
      version.find(' ') != std::string_view::npos || target.front() != '/') {
    return RequestKind::kMalformed;
  }
  if (method != "GET") {
    return RequestKind::kBadMethod;
  }
  const std::string_view path = target.substr(0, target.find('?'));
  return path == kStatusPath ? RequestKind::kStatus : RequestKind::kNotFound;
}

std::string RequestLineForLog(std::string_view head) {
  std::string line(FirstLine(head).substr(0, 200));
  for (char& c : line) {
    // Unsigned, because with a signed char bytes from 0x80 up would be negative and count as
    // control bytes; they pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      c = '?';
    }
  }
  return line;
}

}  // namespace pinwatch::sim
