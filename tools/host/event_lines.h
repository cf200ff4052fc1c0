// The text of the harness's output lines: a time stamp relative to the start of
// the run, then a log line, a variable change or a note of the harness itself.
//
// Contract: pure functions; the returned lines carry no newline.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pinwatch::host {

// "[   12.345]": seconds right-aligned in five columns (wider when needed), then
// milliseconds. Negative values show as zero.
std::string FormatTimestamp(std::chrono::milliseconds sinceStart);

// The text without its trailing newlines: the plugin's lines end in one or more.
std::string_view WithoutTrailingNewlines(std::string_view text);

// "[   12.345] log: <text without trailing newlines>"
std::string LogLine(std::chrono::milliseconds sinceStart, std::string_view text);
// "[   12.346] set <name> = <value>"
std::string SetLine(std::chrono::milliseconds sinceStart, std::string_view name,
                    std::string_view value);
// "[   32.100] clear <name>"
std::string ClearLine(std::chrono::milliseconds sinceStart, std::string_view name);
// "[    0.000] <text>": what the harness itself reports.
std::string NoteLine(std::chrono::milliseconds sinceStart, std::string_view text);

// An address as "0x" and hex digits, the same on every platform.
std::string FormatAddress(const void* address);

}  // namespace pinwatch::host
