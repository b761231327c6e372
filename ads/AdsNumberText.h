// The number texts of the server's JSON: REAL32 values with at most 8
// significant digits, REAL64 values by RapidJSON's shortest conversion, and
// null for NaN and both infinities (JSON has no text for them).
//
// Pure functions over the caller's text buffer and the writer state; they
// keep nothing and take no lock.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class AdsJsonState;

// Room FloatToText needs at most, NUL included.
inline constexpr uint32_t kFloatTextBytes = 32;

// The text of v with at most min(maxDecimals, 8) digits: "0.0" / "-0.0"
// for zeros; the integer part, a point and the fraction for magnitudes
// that fit 32 bits (no point with maxDecimals 0), trailing zeros removed;
// "%.*g" for magnitudes too small to show a digit and for large ones.
// text holds kFloatTextBytes; answers the end of the text (at its NUL).
char* FloatToText(float v, char* text, uint32_t maxDecimals);

// The decimal digits of the magnitude of value, left-padded with '0' to
// minDigits (at most 10), NUL-terminated: the number of digits written.
uint32_t IntToText(int32_t value, char* text, int32_t minDigits);

// A JSON number appended to the writer state, or null for a value whose
// exponent bits are all ones. False when the writer refuses it.
bool DoubleWriter(AdsJsonState& state, double value);
bool FloatWriter(AdsJsonState& state, float value);

}  // namespace QbIoKyr
