// Bounded formatting over the C library's vsnprintf.
#include <cstdio>

#include "base/format.h"

namespace pinwatch {

int FormatTextV(char* out, std::size_t size, const char* format, std::va_list args) {
  return std::vsnprintf(out, size, format, args);
}

}  // namespace pinwatch
