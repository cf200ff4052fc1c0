// Reading an HTTP request as pe08-sim sees it: where the header block ends and
// what the request line asks for. Pure functions over the received bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pinwatch::sim {

// The module answers one path only.
constexpr std::string_view kStatusPath = "/stat.php";

// A request head longer than this is answered with 400: the plugin's own request
// never comes close.
constexpr std::size_t kMaxRequestHead = 16384;

// Offset just past the blank line that ends the header block ("\r\n\r\n", or
// "\n\n" from hand-typed requests); npos while the block is incomplete.
std::size_t FindHeaderEnd(std::string_view data);

enum class RequestKind {
  kStatus,     // GET of the status page
  kNotFound,   // GET of any other path
  kBadMethod,  // another method
  kMalformed,  // no request line of the form "METHOD TARGET HTTP/x"
};

// Classifies by the request line (the first line of `head`); the query part of
// the target is ignored, as the module does.
RequestKind ClassifyRequest(std::string_view head);

// The request line fit for a log: at most 200 characters, control bytes as '?'.
std::string RequestLineForLog(std::string_view head);

}  // namespace pinwatch::sim
