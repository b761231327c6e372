/*
 * Builds a trace line in a fixed buffer on the stack and passes it on; a null server ends the call
 * before any formatting.
 */
#include "track/ServerTrace.h"

#include <cstdarg>

#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {
constexpr uint32_t kLineSize = 512;
}  // namespace

void TraceFormatted(IObjectServer* server, uint32_t level, const char* format, ...) {
  if (!server) return;
  char line[kLineSize] = {};
  va_list arguments;
  va_start(arguments, format);
  FormatBoundedV(line, sizeof line, format, arguments);
  va_end(arguments);
  server->Trace(level, "%s", line);
}

}  // namespace QbIoKyr
