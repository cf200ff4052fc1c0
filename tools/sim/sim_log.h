// The simulator's log on stderr (--log): one line per request and per change of
// the scripted inputs, each led by the local time to the millisecond.
#pragma once

#include <cstdint>
#include <string>

namespace pinwatch::sim {

// TIME PEER "REQUEST LINE" OUTCOME
void LogRequest(const std::string& peer, const std::string& requestLine,
                const std::string& outcome);

// TIME inputs set to DIGITS
void LogInputsSet(std::uint8_t inputs);

}  // namespace pinwatch::sim
