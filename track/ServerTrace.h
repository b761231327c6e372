// Traces of the track model's objects through their object server. The line
// is formatted here, with the framework's formatter, and handed to the
// server whole as the argument of "%s": object names that hold '%', and
// texts with flags such as "% s", reach the trace as they are.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

// Nothing without a server. Lines longer than 511 characters are cut.
void TraceFormatted(IObjectServer* server, uint32_t level, const char* format, ...);

}  // namespace QbIoKyr
