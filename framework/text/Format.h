// The framework's formatter: printf-style formatting with the runtime's own
// length rules ("l" and none are 32 bits; "ll", "I" and "z" are 64 bits; "hh"
// narrows to 8 bits; "h" does nothing; "w" marks a UTF-16 string argument),
// "%p" as 16 upper-case hex digits, its own float conversion and
// "<bad format character>" for anything it does not know. It never calls the
// C library's printf family, allocates nothing, uses no locale and keeps no
// state, so it runs in the real-time cycle.
//
// The functions carry no printf format attribute on purpose: the compiler's
// checker applies the C library's length rules and would reject correct
// calls such as "%ld" with a 32-bit argument or "%ws" with a UTF-16 string.
//
// Argument types the conversions consume:
//   d i u o x X c with none, "h", "hh", "l", "L" or "w"  -> 32-bit int
//   d i u o x X with "ll", "I" or "z"                    -> 64-bit int
//   p                                                     -> 64-bit value (a pointer)
//   s -> const char* (null prints "(null)"); "ws" -> const char16_t*
//   e E f g G                                             -> double
//   '*' as width or precision                             -> 32-bit int
#pragma once

#include <cstdarg>
#include <cstdint>

namespace QbIoKyr {

// snprintf form. Stores at most size - 1 characters and, when size is above
// 0, a NUL after them. Answers the length of the complete output, whether or
// not it fitted; a null buffer with size 0 only measures. A null format, or a
// null buffer with a size above 0, answers -1. An output longer than
// INT32_MAX characters answers -1 (what fitted is still stored).
int32_t FormatBounded(char* buffer, uint64_t size, const char* format, ...);
int32_t FormatBoundedV(char* buffer, uint64_t size, const char* format, va_list arguments);

// sprintf form without a bound: answers the number of characters written
// before the NUL, or -1 for a null buffer or format.
int32_t FormatUnbounded(char* buffer, const char* format, ...);
int32_t FormatUnboundedV(char* buffer, const char* format, va_list arguments);

}  // namespace QbIoKyr
