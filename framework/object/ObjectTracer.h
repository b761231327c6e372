// ObjectTracer: traces of a component object through its object server. It
// refers to the object's configured trace level and to the object's held
// server pointer, so it follows both as they change; it owns neither.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectTracer {
 public:
  ObjectTracer(const int32_t& configuredLevel, IObjectServer* const& server)
      : configuredLevel_(&configuredLevel), server_(&server) {}

  // Traces when a server is held and the configured level is at least level.
  void Trace(uint32_t level, const char* format, ...) const;
  void TraceV(uint32_t level, const char* format, va_list arguments) const;

  // The server's trace code of a level: 132 for 1, 130 for 2, 129 for 3,
  // 128 for any other.
  static uint32_t TraceCode(uint32_t level);

 private:
  const int32_t* configuredLevel_;
  IObjectServer* const* server_;
};

}  // namespace QbIoKyr
