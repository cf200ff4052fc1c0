// The replies of a healthy PE-0-8: the status page with the eight input digits,
// and the error pages for requests it does not serve. Every reply is a complete
// HTTP/1.1 response that announces "Connection: close".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/http_request.h"

namespace pinwatch::sim {

// The tag the plugin looks for; the eight digits follow it directly.
constexpr std::string_view kInputsTag = "<in>";

// A response with status line, Content-Type, Content-Length and Connection: close.
std::string HttpResponse(std::string_view status, std::string_view contentType,
                         std::string_view body, std::string_view extraHeaders = {});

// The status page body, "<response><in>DIGITS</in><out>...</response>"-like.
std::string StatusBody(std::uint8_t inputs);

// 200 with the status page.
std::string StatusPage(std::uint8_t inputs);

// 404, 405 or 400 for the request kinds other than kStatus (kStatus gives the
// status page).
std::string ReplyFor(RequestKind kind, std::uint8_t inputs);

// The numeric status that ReplyFor sends, for the log.
int StatusCodeFor(RequestKind kind);

}  // namespace pinwatch::sim
