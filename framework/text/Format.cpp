/*
 * Turns a format string and its arguments into text. The public functions wrap the destination in
 * a Sink and hand FormatCore a pointer to their own copy of the argument list; FormatCore copies
 * literal runs, parses a specification into a Spec and dispatches it by its conversion character.
 * Parsing and conversion share one list position, so arguments must be taken strictly in format
 * order: a '*' width, a '*' precision, then the value. Numbers are built in small stack buffers
 * and then placed in their field. The Sink stores what fits and counts everything, and that count
 * becomes the result.
 */
#include "framework/text/Format.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace QbIoKyr {
namespace {

// Printed through EmitText like a value, so a width in the bad specification still pads it.
constexpr char kBadFormatText[] = "<bad format character>";
constexpr char kNullText[] = "(null)";
constexpr int kDefaultFloatPrecision = 6;
// RoundFixed scales a fraction by at most 10^17, which fits in 64 bits, and kPow10Int ends at that
// power; a higher limit needs more entries there.
constexpr int kMaxFloatPrecision = 17;
// Above this magnitude %f switches to exponential notation.
constexpr double kFixedLimit = 2147483647.0;
// Numbers are built in a stack buffer of this size before they are copied
// out (the longest is a float: sign, 10 digits, point and 17 digits);
// padding and leading zeros are written as runs, so any width or precision
// is safe.
constexpr size_t kConversionBufferSize = 36;

// Indexed by precision, 0 to kMaxFloatPrecision. RoundFixed compares a rounded fraction with the
// entry to detect a carry into the whole part.
constexpr uint64_t kPow10Int[] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull};

// Powers of ten up to 1e22 are exact doubles; the rest come from pow.
double Pow10(int exponent) {
  constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (exponent >= 0 && exponent <= 22) {
    return kExact[exponent];
  }
  // Negative exponents come here too, since 0.1 and its powers have no exact double. The result is
  // 0 when the power is too small for a double, which PutExponentialNotation checks for.
  return std::pow(10.0, exponent);
}

// Collects the output: stores what fits below the capacity, counts all of
// it. A UTF-16 character outside ASCII stops the whole output.
class Sink {
 public:
  // The capacity leaves out the terminator: for a 16-byte buffer it is 15. With capacity 0 the
  // buffer may be null, as long as Terminate is not called.
  Sink(char* buffer, uint64_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(char c) {
    if (count_ < capacity_) {
      buffer_[count_] = c;
    }
    ++count_;
  }

  void PutRun(char c, uint64_t n) {
    uint64_t stored = 0;
    // The room is compared with n instead of adding n to the count, and at most the room is
    // written, so a width of 2147483647 on a small buffer costs only a few stores.
    if (count_ < capacity_) {
      stored = capacity_ - count_ < n ? capacity_ - count_ : n;
      for (uint64_t i = 0; i < stored; ++i) {
        buffer_[count_ + i] = c;
      }
    }
    count_ += n;
  }

  void PutText(const char* text, size_t length) {
    // FormatPointer passes a null prefix with length 0, and memcpy must not get a null pointer
    // even for 0 bytes.
    if (length > 0 && count_ < capacity_) {
      const uint64_t room = capacity_ - count_;
      std::memcpy(buffer_ + count_, text, room < length ? room : length);
    }
    count_ += length;
  }

  // FormatCore tests this flag before each further piece, so nothing after the offending character
  // is produced; what came before it stays stored and counted.
  void Stop() { stopped_ = true; }
  bool Stopped() const { return stopped_; }
  uint64_t Count() const { return count_; }

  // Terminates what was stored; the buffer holds one byte beyond the
  // capacity for it.
  void Terminate() { buffer_[count_ < capacity_ ? count_ : capacity_] = '\0'; }

 private:
  char* buffer_;
  uint64_t capacity_;
  // Characters produced so far, stored or not. "hello" with capacity 3 stores "hel" and counts 5,
  // so truncation never changes the reported length.
  uint64_t count_ = 0;
  bool stopped_ = false;
};

// ReadInteger tells apart only Int64 and Char8 and reads the rest as plain 32-bit values; Wide
// matters to FormatString alone.
enum class Length { None, Char8, Short, Long, Wide, Int64 };

// One parsed specification. Width 0 means no minimum. The precision counts only with hasPrecision
// set, because an explicit 0 differs from none: "%.0f" prints no fraction, "%f" prints six digits.
struct Spec {
  bool leftAlign = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool alternate = false;
  bool zeroPad = false;
  uint64_t width = 0;
  bool hasPrecision = false;
  int precision = 0;
  Length length = Length::None;
};

// The argument list travels by pointer so that every helper consumes from
// the same position.
using Arguments = va_list*;

// Decimal digits in a format; large numbers stop growing instead of
// overflowing.
int ParseNumber(const char*& f) {
  // 64 bits hold the step before the clamp: at worst 2147483647 * 10 + 9. Digits after the clamp
  // are still consumed, so they are not taken for a conversion character.
  int64_t value = 0;
  while (*f >= '0' && *f <= '9') {
    value = value * 10 + (*f - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      value = std::numeric_limits<int32_t>::max();
    }
    ++f;
  }
  return static_cast<int>(value);
}

void ParseFlags(const char*& f, Spec& spec) {
  // Flags may repeat and come in any order. A leading zero is taken here, before ParseWidth runs,
  // so "%08d" gives zeroPad and width 8.
  for (;; ++f) {
    switch (*f) {
      case '-': spec.leftAlign = true; break;
      case '+': spec.plusSign = true; break;
      case ' ': spec.spaceSign = true; break;
      case '#': spec.alternate = true; break;
      case '0': spec.zeroPad = true; break;
      default: return;
    }
  }
}

void ParseWidth(const char*& f, Spec& spec, Arguments args) {
  if (*f == '*') {
    ++f;
    // A negative width from an argument means left alignment, as in C.
    int64_t width = va_arg(*args, int);
    // The 64-bit copy keeps the negation valid for INT32_MIN, which becomes a width of 2147483648.
    if (width < 0) {
      spec.leftAlign = true;
      width = -width;
    }
    spec.width = static_cast<uint64_t>(width);
  } else {
    spec.width = static_cast<uint64_t>(ParseNumber(f));
  }
}

void ParsePrecision(const char*& f, Spec& spec, Arguments args) {
  if (*f != '.') {
    return;
  }
  ++f;
  if (*f == '*') {
    ++f;
    int precision = va_arg(*args, int);
    // A negative precision from an argument counts as none given.
    spec.hasPrecision = precision >= 0;
    spec.precision = precision >= 0 ? precision : 0;
  } else {
    spec.hasPrecision = true;
    // A point without digits gives 0, so "%.f" means precision 0.
    spec.precision = ParseNumber(f);
  }
}

void ParseLength(const char*& f, Spec& spec) {
  switch (*f) {
    case 'h':
      ++f;
      if (*f == 'h') {
        ++f;
        spec.length = Length::Char8;
      } else {
        spec.length = Length::Short;
      }
      break;
    case 'l':
      ++f;
      if (*f == 'l') {
        ++f;
        spec.length = Length::Int64;
      } else {
        spec.length = Length::Long;
      }
      break;
    case 'L':
      ++f;
      spec.length = Length::Long;
      break;
    // One letter only: in "I64" the '6' is read as the conversion character.
    case 'I':
    case 'z':
      ++f;
      spec.length = Length::Int64;
      break;
    case 'w':
      ++f;
      spec.length = Length::Wide;
      break;
    default:
      break;
  }
}

// Places a UTF-16 text in its field: padding before it (spaces, or zeros
// with the '0' flag, in which case a leading sign stays in front of the
// zeros), or spaces after it with '-'. `at(i)` yields the i-th character; a
// negative result (a character outside ASCII) stops the whole output there.
template <typename CharAt>
void EmitWideField(Sink& sink, const Spec& spec, size_t length, CharAt at) {
  // Comparing first keeps the unsigned difference from wrapping when the text is longer than its
  // field.
  uint64_t padding = spec.width > length ? spec.width - length : 0;
  size_t i = 0;
  auto emitFrom = [&](size_t from) {
    for (size_t k = from; k < length; ++k) {
      int c = at(k);
      if (c < 0) {
        sink.Stop();
        return;
      }
      sink.Put(static_cast<char>(c));
    }
  };
  if (spec.leftAlign) {
    emitFrom(0);
    if (!sink.Stopped()) {
      sink.PutRun(' ', padding);
    }
    return;
  }
  if (spec.zeroPad) {
    if (length > 0) {
      int first = at(0);
      // The sign goes out first and i moves past it, so that it is not written twice: "-5" in
      // width 5 becomes "-0005".
      if (first == '+' || first == '-') {
        sink.Put(static_cast<char>(first));
        i = 1;
      }
    }
    sink.PutRun('0', padding);
  } else {
    sink.PutRun(' ', padding);
  }
  emitFrom(i);
}

// The same placement for 8-bit text, copied in runs.
void EmitText(Sink& sink, const Spec& spec, const char* text, size_t length) {
  const uint64_t padding = spec.width > length ? spec.width - length : 0;
  if (spec.leftAlign) {
    sink.PutText(text, length);
    sink.PutRun(' ', padding);
  } else if (spec.zeroPad) {
    // Float texts arrive here with their sign included, so this split is what puts the zeros
    // behind it: "-1.5" in width 7 gives "-0001.5".
    const size_t sign = length > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    sink.PutText(text, sign);
    sink.PutRun('0', padding);
    sink.PutText(text + sign, length - sign);
  } else {
    sink.PutRun(' ', padding);
    sink.PutText(text, length);
  }
}

// Length of a string, looking no further than `limit` characters: a string
// cut by a precision need not be terminated within it.
template <typename Char>
size_t BoundedLength(const Char* text, uint64_t limit) {
  size_t length = 0;
  // The limit is tested before the character is read, so nothing at or past it is touched.
  while (length < limit && text[length] != 0) {
    ++length;
  }
  return length;
}

void FormatString(Sink& sink, const Spec& spec, Arguments args) {
  const uint64_t limit = spec.hasPrecision ? static_cast<uint64_t>(spec.precision) : UINT64_MAX;
  if (spec.length == Length::Wide) {
    const char16_t* text = va_arg(*args, const char16_t*);
    if (text == nullptr) {
      // The replacement is 8-bit text even for a wide argument, so it takes the 8-bit path. A
      // precision cuts it as well: "%.3ws" with null prints "(nu".
      EmitText(sink, spec, kNullText, BoundedLength(kNullText, limit));
      return;
    }
    EmitWideField(sink, spec, BoundedLength(text, limit), [text](size_t i) {
      return text[i] > 0x7F ? -1 : static_cast<int>(text[i]);
    });
    return;
  }
  const char* text = va_arg(*args, const char*);
  if (text == nullptr) {
    text = kNullText;
  }
  EmitText(sink, spec, text, BoundedLength(text, limit));
}

// ---- integers ----

struct IntegerValue {
  // Sign and magnitude are kept apart so that WriteDigits handles only unsigned values. INT64_MIN
  // has the magnitude 9223372036854775808, which no int64_t can hold.
  uint64_t magnitude;
  bool negative;
};

IntegerValue ReadInteger(Length length, bool isSigned, Arguments args) {
  if (length == Length::Int64) {
    if (isSigned) {
      int64_t v = va_arg(*args, long long);
      // Subtracting from 0 in unsigned arithmetic avoids the overflow that -v would have at
      // INT64_MIN.
      return {v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), v < 0};
    }
    return {static_cast<uint64_t>(va_arg(*args, unsigned long long)), false};
  }
  // Smaller integer types arrive promoted to int, so one 32-bit read serves all remaining lengths.
  unsigned int raw = va_arg(*args, unsigned int);
  if (length == Length::Char8) {
    // Only the low byte counts: 200 is 0xC8, which "%hhd" prints as -56 and "%hhu" as 200.
    raw &= 0xFFu;
    if (isSigned) {
      int8_t v = static_cast<int8_t>(raw);
      return {static_cast<uint64_t>(v < 0 ? -static_cast<int32_t>(v) : v), v < 0};
    }
    return {raw, false};
  }
  if (isSigned) {
    int32_t v = static_cast<int32_t>(raw);
    // Widened to 64 bits before the negation, so INT32_MIN gives the magnitude 2147483648.
    return {v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v), v < 0};
  }
  return {raw, false};
}

// Writes the digits of `value` into `out` (at least "0"); answers the count.
size_t WriteDigits(uint64_t value, unsigned base, bool upper, char* out) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case, a 64-bit value in octal, has 22 digits.
  char reversed[24];
  size_t n = 0;
  // The remainders come lowest digit first: 123 is collected as "321" and turned round below.
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) {
    out[i] = reversed[n - 1 - i];
  }
  return n;
}

// Lays out padding, prefix, precision zeros and digits. With the '0' flag the padding joins the
// zeros behind the prefix even when a precision is given: "%08.3d" of 5 gets 2 zeros from the
// precision and 5 from the width, "00000005". Precision 0 does not remove the single digit of a
// value of 0.
void EmitIntegerField(Sink& sink, const Spec& spec, const char* prefix, size_t prefixLength,
                      const char* digits, size_t digitCount) {
  const uint64_t minDigits = spec.hasPrecision ? static_cast<uint64_t>(spec.precision) : 1;
  const uint64_t zeros = minDigits > digitCount ? minDigits - digitCount : 0;
  const uint64_t total = prefixLength + zeros + digitCount;
  const uint64_t padding = spec.width > total ? spec.width - total : 0;
  if (spec.leftAlign) {
    sink.PutText(prefix, prefixLength);
    sink.PutRun('0', zeros);
    sink.PutText(digits, digitCount);
    sink.PutRun(' ', padding);
  } else if (spec.zeroPad) {
    sink.PutText(prefix, prefixLength);
    sink.PutRun('0', zeros + padding);
    sink.PutText(digits, digitCount);
  } else {
    sink.PutRun(' ', padding);
    sink.PutText(prefix, prefixLength);
    sink.PutRun('0', zeros);
    sink.PutText(digits, digitCount);
  }
}

void FormatInteger(Sink& sink, const Spec& spec, char conversion, Arguments args) {
  const bool isSigned = conversion == 'd' || conversion == 'i';
  const IntegerValue value = ReadInteger(spec.length, isSigned, args);
  unsigned base = 10;
  if (conversion == 'o') {
    base = 8;
  } else if (conversion == 'x' || conversion == 'X') {
    base = 16;
  }
  char digits[kConversionBufferSize];
  const size_t digitCount = WriteDigits(value.magnitude, base, conversion == 'X', digits);

  char prefix[2];
  size_t prefixLength = 0;
  if (isSigned) {
    if (value.negative) {
      prefix[prefixLength++] = '-';
    } else if (spec.plusSign) {
      prefix[prefixLength++] = '+';
    } else if (spec.spaceSign) {
      prefix[prefixLength++] = ' ';
    }
  } else if (spec.alternate && value.magnitude != 0) {
    // The prefix stays apart from the digits so that zeros can go between them: "%#06x" of 255
    // gives "0x00ff".
    if (base == 8) {
      prefix[prefixLength++] = '0';
    } else if (base == 16) {
      prefix[prefixLength++] = '0';
      prefix[prefixLength++] = conversion;
    }
  }
  EmitIntegerField(sink, spec, prefix, prefixLength, digits, digitCount);
}

void FormatPointer(Sink& sink, const Spec& spec, Arguments args) {
  uint64_t value = va_arg(*args, unsigned long long);
  char digits[16];
  // Filled from the last place with the lowest four bits first, so the high zeros remain: 0x1F
  // gives 14 zeros and "1F".
  for (int i = 15; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  // Always exactly 16 digits: the precision does not apply.
  Spec field = spec;
  field.hasPrecision = false;
  EmitIntegerField(sink, field, nullptr, 0, digits, sizeof digits);
}

// ---- floating point ----

// Builds float texts in the conversion buffer.
class FloatText {
 public:
  void Put(char c) {
    // Characters beyond the buffer are dropped, so an overlong text is cut instead of written out
    // of bounds.
    if (length_ < sizeof text_) {
      text_[length_++] = c;
    }
  }
  // The leading zeros matter for fractions: 0.05 at precision 2 has the fraction 5 and must print
  // as "05".
  void PutDigits(uint64_t value, size_t minDigits) {
    char digits[24];
    size_t n = WriteDigits(value, 10, false, digits);
    for (size_t i = n; i < minDigits; ++i) {
      Put('0');
    }
    for (size_t i = 0; i < n; ++i) {
      Put(digits[i]);
    }
  }
  void PutString(const char* s) {
    while (*s != '\0') {
      Put(*s++);
    }
  }
  // Removes trailing fraction zeros, and a point left without digits, from
  // the number that starts at `from` and ends before `end`.
  void StripFractionZeros(size_t from, size_t end) {
    bool hasPoint = false;
    for (size_t i = from; i < end; ++i) {
      hasPoint = hasPoint || text_[i] == '.';
    }
    // Without a point the zeros are place values: "100" must not shrink to "1".
    if (!hasPoint) {
      return;
    }
    size_t keep = end;
    while (keep > from && text_[keep - 1] == '0') {
      --keep;
    }
    if (keep > from && text_[keep - 1] == '.') {
      --keep;
    }
    // Closes the gap before the exponent: "1.50000e+06" keeps "1.5" and pulls "e+06" up behind it.
    for (size_t i = end; i < length_; ++i) {
      text_[keep + (i - end)] = text_[i];
    }
    length_ -= end - keep;
  }
  void ToUpper() {
    for (size_t i = 0; i < length_; ++i) {
      if (text_[i] >= 'a' && text_[i] <= 'z') {
        text_[i] = static_cast<char>(text_[i] - 'a' + 'A');
      }
    }
  }
  size_t Length() const { return length_; }
  const char* Data() const { return text_; }

 private:
  char text_[kConversionBufferSize];
  size_t length_ = 0;
};

// The fraction is an integer scaled by 10^precision: 3.25 at precision 3 is whole 3 and fraction
// 250.
struct FixedParts {
  uint64_t whole;
  uint64_t fraction;
};

// Truncates, then rounds with the formatter's own rule: a rest above one
// half rounds up; exactly one half stays, except with precision 0, where it
// rounds to an even whole number.
FixedParts RoundFixed(double v, int precision) {
  // Needs a non-negative v below 2^64, because the conversion is undefined beyond that; callers
  // split off the sign first.
  uint64_t whole = static_cast<uint64_t>(v);
  double scaled = (v - static_cast<double>(whole)) * Pow10(precision);
  uint64_t fraction = static_cast<uint64_t>(scaled);
  double rest = scaled - static_cast<double>(fraction);
  if (precision > 0) {
    // 0.125 at precision 2 scales to exactly 12.5, a rest of one half, and stays 0.12.
    if (rest > 0.5) {
      ++fraction;
      // A fraction that rounds up to a full unit carries: 0.999 at precision 2 scales to 99.9,
      // rounds to 100 and becomes 1.00.
      if (fraction == kPow10Int[precision]) {
        fraction = 0;
        ++whole;
      }
    }
  } else if (rest > 0.5 || (rest == 0.5 && (whole & 1u) != 0)) {
    // Precision 0 only: 2.5 stays 2, while 3.5 becomes 4.
    ++whole;
  }
  return {whole, fraction};
}

void PutFixed(FloatText& out, FixedParts parts, int precision) {
  out.PutDigits(parts.whole, 1);
  if (precision > 0) {
    out.Put('.');
    out.PutDigits(parts.fraction, static_cast<size_t>(precision));
  }
}

// v is below 1e17 wherever fixed notation is chosen, so its whole part fits.
void PutFixedNotation(FloatText& out, double v, int precision) {
  PutFixed(out, RoundFixed(v, precision), precision);
}

void PutExponentialNotation(FloatText& out, double v, int precision) {
  // log10 of 0 is minus infinity, which has no integer value, so zero gets exponent 0 directly.
  int exponent = v == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(v)));
  double mantissa;
  double scale = Pow10(exponent);
  if (scale == 0.0) {
    // 10^exponent underflows for the smallest subnormals: scale in halves.
    int half = exponent / 2;
    // Exponent -324 splits into -162 and -162, and both powers are ordinary doubles.
    mantissa = (v / Pow10(half)) * (1.0 / Pow10(exponent - half));
  } else {
    mantissa = v / scale;
  }
  FixedParts parts = RoundFixed(mantissa, precision);
  // Rounding can reach 10: 9.9999999 at precision 6 becomes 10.000000 and is rewritten as 1.000000
  // with the exponent one higher.
  if (parts.whole >= 10) {
    parts.whole = 1;
    parts.fraction = 0;
    ++exponent;
  }
  PutFixed(out, parts, precision);
  out.Put('e');
  out.Put(exponent < 0 ? '-' : '+');
  // At least two exponent digits, more when needed: "e+05", "e-300".
  out.PutDigits(static_cast<uint64_t>(exponent < 0 ? -exponent : exponent), 2);
}

// Rounds v to p significant digits first and then picks the notation from the exponent of the
// rounded value. 1234567 with p 6 gives r 1234572, unit 10 and t 1234570; its exponent 6 is not
// below p, so the text is "1.23457e+06".
void PutGeneralNotation(FloatText& out, double v, const Spec& spec) {
  int p = spec.hasPrecision ? spec.precision : kDefaultFloatPrecision;
  if (p == 0) {
    p = 1;
  }
  if (p > kMaxFloatPrecision) {
    p = kMaxFloatPrecision;
  }
  const size_t start = out.Length();
  // One digit stands before the point, which leaves p - 1 behind it. With p 1 there is still one,
  // a zero that is stripped at the end.
  const int exponentDigits = p - 1 > 1 ? p - 1 : 1;
  if (v == 0.0) {
    // Handled before any log10, which has no finite value here. "0.000000" is stripped to "0".
    PutFixedNotation(out, v, p);
    out.StripFractionZeros(start, out.Length());
    return;
  }
  const int e0 = static_cast<int>(std::floor(std::log10(v)));
  const double r = v + 0.5 * Pow10(e0 + 1 - p);
  // Next to the largest double the added half unit overflows to infinity; v is then printed
  // without rounding it beforehand.
  if (!std::isfinite(r)) {
    PutExponentialNotation(out, v, exponentDigits);
  } else {
    // The exponent is taken again because rounding can add a digit: 999999.5 with p 6 becomes
    // 1000000, exponent 6 instead of 5, and prints as "1e+06".
    const int e = static_cast<int>(std::floor(std::log10(r)));
    const double unit = Pow10(e + 1 - p);
    // For a subnormal v the unit itself can underflow to 0, and dividing by it would give no
    // usable value, so r is used as it is.
    double t = std::isnormal(v) ? std::floor(r / unit) * unit : r;
    if (!std::isfinite(t)) {
      t = v;
    }
    if (e >= p || (v < 1.0 && e <= -5)) {
      PutExponentialNotation(out, t, exponentDigits);
    } else if (v >= 1.0) {
      // p digits less the e + 1 before the point: 12.5 with p 6 gets 4, "12.5000", which is
      // stripped to "12.5".
      PutFixedNotation(out, t, p - e - 1 > 1 ? p - e - 1 : 1);
    } else {
      // The zeros behind the point need places too: 0.0001 with p 6 has e -4 and gets 13 digits,
      // whose surplus zeros are stripped.
      int digits = p - 2 * e - 1;
      PutFixedNotation(out, t, digits < kMaxFloatPrecision ? digits : kMaxFloatPrecision);
    }
  }
  // Strip the mantissa, which ends at the exponent letter when there is one.
  size_t end = start;
  while (end < out.Length() && out.Data()[end] != 'e') {
    ++end;
  }
  out.StripFractionZeros(start, end);
}

void FormatFloat(Sink& sink, const Spec& spec, char conversion, Arguments args) {
  const double x = va_arg(*args, double);
  // signbit also sees the sign of -0.0 and of a NaN, which a comparison with 0 would miss.
  const bool negative = std::signbit(x);
  const double v = std::fabs(x);
  FloatText out;
  if (std::isnan(v) || std::isinf(v)) {
    if (negative) {
      out.Put('-');
    }
    out.PutString(std::isnan(v) ? "nan" : "inf");
  } else {
    if (negative) {
      out.Put('-');
    } else if (spec.plusSign) {
      out.Put('+');
    }
    int precision = spec.hasPrecision ? spec.precision : kDefaultFloatPrecision;
    if (precision > kMaxFloatPrecision) {
      precision = kMaxFloatPrecision;
    }
    switch (conversion) {
      case 'f':
        // The limit keeps the whole part within 10 digits: 3000000000 prints as "3.000000e+09".
        if (v > kFixedLimit) {
          PutExponentialNotation(out, v, precision);
        } else {
          PutFixedNotation(out, v, precision);
        }
        break;
      case 'e':
      case 'E':
        PutExponentialNotation(out, v, precision);
        break;
      default:
        // Receives the whole Spec instead of the local precision, because it treats a precision of
        // 0 as 1.
        PutGeneralNotation(out, v, spec);
        break;
    }
  }
  // The builders write lower case, so this one step covers the exponent letter, "INF" and "NAN".
  if (conversion == 'E' || conversion == 'G') {
    out.ToUpper();
  }
  EmitText(sink, spec, out.Data(), out.Length());
}

// ---- the core ----

void FormatConversion(Sink& sink, const Spec& spec, char conversion, Arguments args) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      FormatInteger(sink, spec, conversion, args);
      break;
    case 'p':
      FormatPointer(sink, spec, args);
      break;
    case 'c': {
      // A value of 0 is stored and counted as a character, so the stored text can hold a NUL
      // before its end.
      const char c = static_cast<char>(va_arg(*args, int) & 0xFF);
      EmitText(sink, spec, &c, 1);
      break;
    }
    case 's':
      FormatString(sink, spec, args);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      FormatFloat(sink, spec, conversion, args);
      break;
    case 'n':
      break;
    case '%':
      EmitText(sink, spec, "%", 1);
      break;
    default:
      EmitText(sink, spec, kBadFormatText, sizeof kBadFormatText - 1);
      break;
  }
}

void FormatCore(Sink& sink, const char* f, Arguments args) {
  while (*f != '\0' && !sink.Stopped()) {
    if (*f != '%') {
      const char* literal = f;
      while (*f != '\0' && *f != '%') ++f;
      sink.PutText(literal, static_cast<size_t>(f - literal));
      continue;
    }
    ++f;
    Spec spec;
    // Each parser moves f past what it recognizes and otherwise leaves it alone, so the order of
    // these four calls is the grammar of a specification.
    ParseFlags(f, spec);
    ParseWidth(f, spec, args);
    ParsePrecision(f, spec, args);
    ParseLength(f, spec);
    const char conversion = *f;
    // Tested before f moves on: stepping over the terminator would send the loop past the end of
    // the format.
    if (conversion == '\0') {
      // The format ended inside a specification.
      EmitText(sink, spec, kBadFormatText, sizeof kBadFormatText - 1);
      return;
    }
    ++f;
    FormatConversion(sink, spec, conversion, args);
  }
}

int32_t ResultOf(const Sink& sink) {
  // Wide fields can push the count beyond 32 bits without a large buffer: two fields of width
  // 2147483647 count 4294967294 and answer -1.
  return sink.Count() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
             ? -1
             : static_cast<int32_t>(sink.Count());
}

}  // namespace

int32_t FormatBoundedV(char* buffer, uint64_t size, const char* format, va_list arguments) {
  if (format == nullptr || (buffer == nullptr && size > 0)) {
    return -1;
  }
  // One byte is held back for the terminator. With size 0 the Sink only counts, and Terminate is
  // skipped below.
  Sink sink(buffer, size > 0 ? size - 1 : 0);
  va_list args;
  // The copy leaves the caller's list where it was. It is also a real va_list object: where
  // va_list is an array type, the parameter is only a pointer, and its address would have the
  // wrong type.
  va_copy(args, arguments);
  FormatCore(sink, format, &args);
  va_end(args);
  if (size > 0) {
    sink.Terminate();
  }
  return ResultOf(sink);
}

int32_t FormatBounded(char* buffer, uint64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = FormatBoundedV(buffer, size, format, args);
  va_end(args);
  return result;
}

int32_t FormatUnboundedV(char* buffer, const char* format, va_list arguments) {
  if (buffer == nullptr || format == nullptr) {
    return -1;
  }
  // The Sink never reaches this capacity, so the caller must provide room for the complete output
  // and its terminator.
  Sink sink(buffer, UINT64_MAX);
  va_list args;
  va_copy(args, arguments);
  FormatCore(sink, format, &args);
  va_end(args);
  sink.Terminate();
  return ResultOf(sink);
}

int32_t FormatUnbounded(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = FormatUnboundedV(buffer, format, args);
  va_end(args);
  return result;
}

}  // namespace QbIoKyr
