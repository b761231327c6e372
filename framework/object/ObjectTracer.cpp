/*
 * Filters trace messages by the object's current level and passes the rest, under a translated
 * code, to its server; Trace only wraps its arguments for TraceV.
 */
#include "framework/object/ObjectTracer.h"

namespace QbIoKyr {

uint32_t ObjectTracer::TraceCode(uint32_t level) {
  switch (level) {
    case 1:
      return 132;
    case 2:
      return 130;
    case 3:
      return 129;
    default:
      return 128;
  }
}

void ObjectTracer::Trace(uint32_t level, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  TraceV(level, format, arguments);
  va_end(arguments);
}

void ObjectTracer::TraceV(uint32_t level, const char* format, va_list arguments) const {
  // Read once, so the null test and the call use the same pointer.
  IObjectServer* server = *server_;
  // Compared in 64 bits: a level above INT32_MAX is above every configured one.
  if (!server || int64_t(*configuredLevel_) < int64_t(level)) return;
  server->TraceV(TraceCode(level), format, arguments);
}

}  // namespace QbIoKyr
