/*
 * Formats on the stack with FormatBoundedV, whose bound and terminator let the buffer go straight
 * to DebugPrintStringT as one string.
 */
#include "framework/text/DebugPrint.h"

#include <cstdarg>

#include "framework/text/Format.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

void DebugPrint(const char* format, ...) {
  if (format == nullptr) {
    return;
  }
  char buffer[kDebugPrintBufferSize];
  va_list args;
  va_start(args, format);
  FormatBoundedV(buffer, sizeof buffer, format, args);
  va_end(args);
  DebugPrintStringT(buffer);
}

}  // namespace QbIoKyr
