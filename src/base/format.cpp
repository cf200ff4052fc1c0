// The variadic form of the bounded formatter; FormatTextV is per platform.
#include "base/format.h"

namespace pinwatch {

int FormatText(char* out, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int length = FormatTextV(out, size, format, args);
  va_end(args);
  return length;
}

}  // namespace pinwatch
