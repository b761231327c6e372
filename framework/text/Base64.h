// Base64 (RFC 4648) in the standard alphabet ("+/") or the URL-safe one
// ("-_"), with or without '=' padding. Texts are 8-bit and NUL-terminated;
// no count includes the NUL. Callers measure first: a too small output gives
// 0 and there is no other error report.
#pragma once

#include <cstdint>

namespace QbIoKyr {
namespace Base64 {

// The output size Encode needs for n bytes, NUL included.
uint64_t EncodedLength(uint64_t n, bool noPadding);

// Answers the number of characters written (a NUL follows them), or 0 when
// the output cannot hold every character and the NUL. Zero input bytes give
// an empty text and 0.
uint64_t Encode(const void* input, uint64_t n, char* output, uint64_t outputSize, bool noPadding, bool urlSafe);

// Decodes up to n characters, stopping quietly at '=' or at a character
// outside the alphabet. Answers the number of bytes decoded, or 0 when they
// do not fit the output. With a null output only counts. A NUL follows the
// data when there is room for it (it is not counted).
uint64_t Decode(const char* input, uint32_t n, void* output, uint64_t outputSize, bool urlSafe);

// Decode over the whole of a NUL-terminated text.
uint64_t DecodeText(const char* text, void* output, uint64_t outputSize, bool urlSafe);

// True for characters of the alphabet followed only by '=' characters (any
// number; the length need not be a multiple of four). The empty text is
// valid.
bool IsValid(const char* text, bool urlSafe);

}  // namespace Base64
}  // namespace QbIoKyr
