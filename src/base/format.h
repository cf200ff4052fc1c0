// Bounded text formatting with printf conversions (%s, %d, %u), the one formatter
// of the module. On Windows it is the system C runtime's own, not the larger
// C99 formatter that the compiler's runtime links in for vsnprintf.
//
// Contract: writes at most `size` bytes into `out`, the terminating NUL included
// (nothing when `size` is 0), and returns the length of the whole formatted text,
// also when it was cut, as C99's vsnprintf does; a negative value on a formatting
// error. Safe on any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "base/log.h"

namespace pinwatch {

int FormatTextV(char* out, std::size_t size, const char* format, std::va_list args);

PINWATCH_PRINTF_FORMAT(3, 4)
int FormatText(char* out, std::size_t size, const char* format, ...);

}  // namespace pinwatch
