// The runtime exception: raised by the framework when an allocation fails
// inside a container or constructor (QB_EXC_OUTOFMEMORY) or a string
// position lies beyond the string (QB_EXC_STRINGPOS). It unwinds to the
// module's entry points, which turn it into a result code; it never leaves a
// module.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

struct RuntimeException {
  uint32_t code;
};

// Raises the runtime exception with the code; does not return.
[[noreturn]] void QbRaise(uint32_t code);

}  // namespace QbIoKyr
