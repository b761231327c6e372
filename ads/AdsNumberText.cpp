// REAL32 and REAL64 values as JSON number texts.
#include "ads/AdsNumberText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ads/CAdsJsonWriter.h"

namespace QbIoKyr {

namespace {

constexpr int kFloatDigits = 8;

bool NotFinite32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return ((bits >> 23) & 0xFF) == 0xFF;
}
bool NotFinite64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return ((bits >> 52) & 0x7FF) == 0x7FF;
}

uint64_t Pow10(int k) {
  uint64_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

// The k fraction digits of f (0 <= f < 1) as an integer: the integer part
// of f times 10^k + 0.5, the factor taken as a 32-bit float.
uint64_t FractionDigits(float f, int k) {
  const float factor = float(double(Pow10(k)) + 0.5);
  const float scaled = f * factor;
  return scaled > 0.0f ? uint64_t(scaled) : 0;
}

// Writes digits of value left-padded to width; answers the end.
char* PutDigits(uint64_t value, int width, char* out) {
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = char('0' + value % 10);
    value /= 10;
  } while (value && n < 20);
  while (n < width && n < 20) reversed[n++] = '0';
  while (n > 0) *out++ = reversed[--n];
  *out = '\0';
  return out;
}

}  // namespace

uint32_t IntToText(int32_t value, char* text, int32_t minDigits) {
  const uint64_t magnitude = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
  const int width = minDigits < 0 ? 0 : (minDigits > 10 ? 10 : minDigits);
  return uint32_t(PutDigits(magnitude, width, text) - text);
}

char* FloatToText(float v, char* text, uint32_t maxDecimals) {
  const int digits = maxDecimals < uint32_t(kFloatDigits) ? int(maxDecimals) : kFloatDigits;
  char* out = text;
  if (v == 0.0f) {
    std::strcpy(out, std::signbit(v) ? "-0.0" : "0.0");
    return out + std::strlen(out);
  }
  const double wide = v;
  // Truncated to an integer, the value must lie in -2147483647 ..
  // 2147483646; NaN fails both tests.
  if (!(wide > -2147483648.0 && wide < 2147483647.0)) {
    const int n = std::snprintf(out, kFloatTextBytes, "%.*g", digits, wide);
    return out + (n > 0 ? (n < int(kFloatTextBytes) ? n : int(kFloatTextBytes) - 1) : 0);
  }
  if (v < 0.0f) {
    *out++ = '-';
    v = -v;
  }
  char* const magnitude = out;
  uint64_t ip = uint64_t(int64_t(v));
  if (digits < 1) return PutDigits(ip, 1, out);

  char probe[16];
  const int intDigits = int(PutDigits(ip, 1, probe) - probe);
  int k = intDigits < digits ? digits - intDigits : digits;
  const float f = v - float(int64_t(ip));
  auto render = [&](int places) {
    uint64_t fraction = FractionDigits(f, places);
    // A fraction rounded up to a whole one carries into the integer part.
    if (fraction >= Pow10(places)) {
      fraction -= Pow10(places);
      ++ip;
    }
    char* end = PutDigits(ip, 1, magnitude);
    *end++ = '.';
    return PutDigits(fraction, places, end);
  };
  char* end = render(k);
  const size_t length = size_t(end - text);
  if (length > 6 && (end[-1] == '8' || end[-1] == '9') && end[-2] == '9' && end[-3] == '9') {
    --k;
    ip = uint64_t(int64_t(v));
    end = render(k);
  }
  // Trailing zeros go, one digit after the point stays.
  while (end[-1] == '0' && end[-2] != '.') *--end = '\0';
  if (std::strcmp(magnitude, "0.0") == 0) {
    // Too small to show a digit in k places.
    const int n = std::snprintf(magnitude, kFloatTextBytes - size_t(magnitude - text), "%.*g", digits, double(v));
    end = magnitude + (n > 0 ? n : 0);
  }
  return end;
}

bool DoubleWriter(AdsJsonState& state, double value) {
  if (NotFinite64(value)) return state.Null();
  return state.Double(value);
}

bool FloatWriter(AdsJsonState& state, float value) {
  if (NotFinite32(value)) return state.Null();
  char text[kFloatTextBytes];
  const char* end = FloatToText(value, text, uint32_t(state.MaxDecimalPlaces()));
  return state.RawValue(text, size_t(end - text), rapidjson::kNumberType);
}

}  // namespace QbIoKyr
