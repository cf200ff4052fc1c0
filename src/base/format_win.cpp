// Bounded formatting over the system C runtime (msvcrt). Its _vsnprintf reports a
// cut as -1 and then leaves the text unterminated, so the cut is terminated here
// and the whole length asked of _vscprintf, which gives C99's result.
#include <stdio.h>

#include "base/format.h"

namespace pinwatch {

int FormatTextV(char* out, std::size_t size, const char* format, std::va_list args) {
  std::va_list measure;
  va_copy(measure, args);
  int length = 0;
  if (size > 0) {
    length = _vsnprintf(out, size, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) < size) {
      va_end(measure);
      return length;
    }
    out[size - 1] = '\0';
  }
  length = _vscprintf(format, measure);
  va_end(measure);
  return length;
}

}  // namespace pinwatch
