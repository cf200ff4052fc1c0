// Healthy replies of pe08-sim.
#include "sim/status_pages.h"

#include "sim/input_pattern.h"

namespace pinwatch::sim {

// Both the status page and the error pages are framed here, so a header change reaches every
// reply. `extraHeaders` is inserted verbatim: each header in it must bring its own CRLF, as
// "Allow: GET\r\n" does, and empty adds nothing.
std::string HttpResponse(std::string_view status, std::string_view contentType,
                         std::string_view body, std::string_view extraHeaders) {
  std::string reply;
  // The 200 is headroom for the headers, not a limit; a longer reply just reallocates.
  reply.reserve(body.size() + 200);
  reply.append("HTTP/1.1 ").append(status).append("\r\n");
  reply.append("Server: PE-0-8 (pe08-sim)\r\n");
  reply.append("Content-Type: ").append(contentType).append("\r\n");
  reply.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  reply.append("Cache-Control: no-cache\r\n");
  reply.append(extraHeaders);
  // The second CRLF is the blank line that ends the headers, so extra headers must go in before
  // it.
  reply.append("Connection: close\r\n\r\n");
  reply.append(body);
  return reply;
}

std::string StatusBody(std::uint8_t inputs) {
  std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<response>\n";
  // The closing tag is spelled out here, so changing `kInputsTag` means changing it too.
  body.append(kInputsTag).append(FormatInputDigits(inputs)).append("</in>\n");
  body.append("<out>00000000</out>\n<type>PE-0-8</type>\n<fw>1.07</fw>\n</response>\n");
  return body;
}

std::string StatusPage(std::uint8_t inputs) {
  return HttpResponse("200 OK", "text/xml", StatusBody(inputs));
}

// `inputs` matters only for kStatus. kMalformed, like a value outside the enum, leaves the switch
// and gets the 400.
std::string ReplyFor(RequestKind kind, std::uint8_t inputs) {
  switch (kind) {
    case RequestKind::kStatus:
      return StatusPage(inputs);
    case RequestKind::kNotFound:
      return HttpResponse("404 Not Found", "text/html",
                          "<html><body><h1>404 Not Found</h1></body></html>\n");
    case RequestKind::kBadMethod:
      return HttpResponse("405 Method Not Allowed", "text/html",
                          "<html><body><h1>405 Method Not Allowed</h1></body></html>\n",
                          "Allow: GET\r\n");
    case RequestKind::kMalformed:
      break;
  }
  return HttpResponse("400 Bad Request", "text/html",
                      "<html><body><h1>400 Bad Request</h1></body></html>\n");
}

// Repeats the switch of ReplyFor, so change both together or the log will disagree with the reply.
int StatusCodeFor(RequestKind kind) {
  switch (kind) {
    case RequestKind::kStatus:
      return 200;
    case RequestKind::kNotFound:
      return 404;
    case RequestKind::kBadMethod:
      return 405;
    case RequestKind::kMalformed:
      break;
  }
  return 400;
}

}  // namespace pinwatch::sim
