// The framework's scanner (sscanf form) and its character classes. Like the
// formatter it allocates nothing, uses no locale and keeps no state.
//
// Pointer types the conversions store through:
//   d D i I          -> int16_t* with "h", int32_t* with none or "l", int64_t* with "ll"
//   u U o O x X      -> the unsigned types of the same sizes
//   a e f g A E F G  -> float* with none, double* with "l" ("h" and "ll" store nothing)
//   s [              -> char* (the characters and a NUL)
//   c                -> char* (width characters, default 1, no NUL)
//   n                -> int32_t* (characters consumed so far)
// Numeric fields are at most 31 characters; a value beyond its conversion's
// limits (32 bits without "ll", 64 bits with it) becomes that limit.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace QbIoKyr {

// Answers the number of fields stored, or -1 when the text ended before any
// field was stored while the format still had conversions (also for a null
// text or format).
int32_t ScanFormatted(const char* text, const char* format, ...);
int32_t ScanFormattedV(const char* text, const char* format, va_list arguments);

// Character classes of 7-bit characters; bytes 0x80-0xFF (and values outside
// a byte) belong to none.
inline constexpr int32_t kCharBlank = 0x001;        // space, tab
inline constexpr int32_t kCharControl = 0x002;      // 0x00-0x1F, 0x7F
inline constexpr int32_t kCharDigit = 0x004;        // '0'-'9'
inline constexpr int32_t kCharGraphic = 0x008;      // letters, digits, punctuation
inline constexpr int32_t kCharLower = 0x010;        // 'a'-'z'
inline constexpr int32_t kCharPrintable = 0x020;    // graphic and space
inline constexpr int32_t kCharPunctuation = 0x040;  // printable, not letter, digit or space
inline constexpr int32_t kCharWhiteSpace = 0x080;   // tab, LF, VT, FF, CR, space
inline constexpr int32_t kCharUpper = 0x100;        // 'A'-'Z'
inline constexpr int32_t kCharHexDigit = 0x200;     // '0'-'9', 'a'-'f', 'A'-'F'
inline constexpr int32_t kCharLetter = kCharLower | kCharUpper;
inline constexpr int32_t kCharLetterOrDigit = kCharLetter | kCharDigit;

// The class bits of byte c ANDed with mask.
int32_t CharClass(int32_t c, int32_t mask);

}  // namespace QbIoKyr
