/*
 * Turns a numeric code into a thrown RuntimeException that carries it.
 */
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

void QbRaise(uint32_t code) { throw RuntimeException{code}; }

}  // namespace QbIoKyr
