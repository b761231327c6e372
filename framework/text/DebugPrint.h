// Formatted text to the runtime's debug output (DebugPrintStringT). The text
// is formatted on the stack into 1024 bytes: a longer text is cut to 1023
// characters. A null format prints nothing. Uses about 1 KB of stack.
#pragma once

namespace QbIoKyr {

inline constexpr unsigned kDebugPrintBufferSize = 1024;

void DebugPrint(const char* format, ...);

}  // namespace QbIoKyr
