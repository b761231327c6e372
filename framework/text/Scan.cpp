/*
 * Reads values out of a text as a scanf-style format directs, and classifies ASCII characters
 * through a table built at compile time. ScanFormattedV gives a Scanner its own copy of the
 * argument list; Run repeats Step until the format ends or a step fails. Step matches white space
 * and literals itself and passes a parsed Directive to Conversion. The numeric conversions use
 * ReadIntegerField and ReadFloatField, which report how many characters they used, so the text
 * position passes a number only once it has converted. Target pointers are taken in format order,
 * and a suppressed directive takes none.
 */
#include "framework/text/Scan.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace QbIoKyr {
namespace {

// A character can carry several bits: 'a' is graphic, lower case, printable and a hex digit. A
// mask may therefore ask for a combination of classes.
constexpr std::array<uint16_t, 128> BuildClassTable() {
  std::array<uint16_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    uint16_t bits = 0;
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    const bool graphic = c > 0x20 && c < 0x7F;
    if (c == ' ' || c == '\t') bits |= kCharBlank;
    if (c < 0x20 || c == 0x7F) bits |= kCharControl;
    if (digit) bits |= kCharDigit;
    if (graphic) bits |= kCharGraphic;
    if (lower) bits |= kCharLower;
    if (graphic || c == ' ') bits |= kCharPrintable;
    if (graphic && !lower && !upper && !digit) bits |= kCharPunctuation;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) bits |= kCharWhiteSpace;
    if (upper) bits |= kCharUpper;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kCharHexDigit;
    table[static_cast<size_t>(c)] = bits;
  }
  return table;
}

constexpr std::array<uint16_t, 128> kClassTable = BuildClassTable();

// Longest numeric field copied from the text.
constexpr size_t kNumericFieldLength = 31;

bool IsWhiteSpace(char c) { return CharClass(static_cast<unsigned char>(c), kCharWhiteSpace) != 0; }

// Letters beyond 'f' get values up to 35 and everything else 99, so one comparison with the base
// rejects both, and the terminating NUL ends a digit loop by itself.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

enum class Size { None, Short, Long, LongLong };

struct Directive {
  bool suppress = false;
  size_t width = 0;  // 0: none given
  Size size = Size::None;
  char conversion = '\0';
};

struct IntegerField {
  // Includes the sign and the base prefix, so it is the distance to move in the text.
  size_t used = 0;  // 0: nothing converted
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;  // beyond 64 bits
};

// Reads sign, base prefix and digits as strtol and its relatives do; base 0
// takes the base from the prefix.
IntegerField ReadIntegerField(const char* s, unsigned base) {
  IntegerField field;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') {
    field.negative = s[i] == '-';
    ++i;
  }
  // The prefix counts only with a hex digit behind it: "0xg" reads as 0 and leaves "xg". The tests
  // run left to right and stop at a NUL, so nothing past the terminator is read.
  const bool hexPrefix = s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && DigitValue(s[i + 2]) < 16;
  if ((base == 0 || base == 16) && hexPrefix) {
    base = 16;
    i += 2;
  } else if (base == 0) {
    base = s[i] == '0' ? 8 : 10;
  }
  const size_t firstDigit = i;
  for (; DigitValue(s[i]) < static_cast<int>(base); ++i) {
    const uint64_t digit = static_cast<uint64_t>(DigitValue(s[i]));
    // Tested before multiplying, because the product could wrap. The loop goes on after an
    // overflow so that the rest of the digit run is consumed too.
    if (field.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      field.overflow = true;
    } else {
      field.magnitude = field.magnitude * base + digit;
    }
  }
  field.used = i > firstDigit ? i : 0;
  return field;
}

// strtol / strtoll: beyond the range the limit of the value's sign.
int64_t ToSigned(const IntegerField& field, bool wide) {
  const uint64_t maxPositive = wide ? uint64_t{INT64_MAX} : uint64_t{INT32_MAX};
  if (field.negative) {
    // The negative side reaches one further: "-2147483648" is still in range, "2147483648" is not.
    if (field.overflow || field.magnitude > maxPositive + 1) {
      return wide ? INT64_MIN : INT32_MIN;
    }
    return static_cast<int64_t>(0 - field.magnitude);
  }
  if (field.overflow || field.magnitude > maxPositive) {
    return static_cast<int64_t>(maxPositive);
  }
  return static_cast<int64_t>(field.magnitude);
}

// strtoul / strtoull: beyond the range the maximum; a '-' negates in the
// unsigned type.
uint64_t ToUnsigned(const IntegerField& field, bool wide) {
  const uint64_t max = wide ? UINT64_MAX : uint64_t{UINT32_MAX};
  if (field.overflow || field.magnitude > max) {
    return max;
  }
  // "-1" gives 4294967295 in 32 bits; the mask drops the upper half of the 64-bit negation.
  return field.negative ? (0 - field.magnitude) & max : field.magnitude;
}

// Decimal mantissa digits kept per part; further integer digits only scale,
// further fraction digits are below a double's resolution.
constexpr int kSignificantDigits = 19;

double ScaleByPowerOfTen(uint64_t mantissa, int exponent) {
  if (mantissa == 0) {
    return 0.0;
  }
  // The mantissa is at least 1 here, so above 400 the result exceeds the largest double; below
  // -400 even a 19-digit mantissa is too small for one.
  if (exponent > 400) {
    return std::numeric_limits<double>::infinity();
  }
  if (exponent < -400) {
    return 0.0;
  }
  double x = static_cast<double>(mantissa);
  // Two steps, so that a tiny result is not lost to an underflowing power.
  if (exponent < -300) {
    // 1234567890 with exponent -330 shows the need: 10^-330 alone is 0, but the two steps give
    // about 1.23e-321.
    x *= 1e-300;
    exponent += 300;
  }
  return x * std::pow(10.0, exponent);
}

struct FloatField {
  size_t used = 0;  // 0: nothing converted
  double value = 0.0;
};

// Sign, digits, an optional fraction and an optional exponent; no
// infinity, NaN or hexadecimal forms. Reads at most `limit` characters.
FloatField ReadFloatField(const char* s, size_t limit) {
  size_t i = 0;
  // Positions at or past the limit read as NUL, which ends the loops below without a width check
  // of their own.
  auto at = [&](size_t k) { return k < limit ? s[k] : '\0'; };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
  }
  uint64_t integerDigits = 0;
  int integerScale = 0;
  int integerCount = 0;
  bool anyDigit = false;
  for (; isDigit(at(i)); ++i) {
    anyDigit = true;
    if (integerCount < kSignificantDigits) {
      integerDigits = integerDigits * 10 + static_cast<uint64_t>(at(i) - '0');
      // Leading zeros do not count as significant. Nineteen digits stay below 10^19 and so fit in
      // 64 bits.
      integerCount += integerDigits != 0 ? 1 : 0;
    } else if (integerScale < 100000) {
      // A dropped integer digit still multiplies the value by ten. The cap keeps the counter from
      // overflowing on a very long run.
      ++integerScale;
    }
  }
  uint64_t fractionDigits = 0;
  int fractionCount = 0;
  int fractionSignificant = 0;
  if (at(i) == '.') {
    ++i;
    for (; isDigit(at(i)); ++i) {
      anyDigit = true;
      if (fractionSignificant < kSignificantDigits && fractionCount < 100000) {
        fractionDigits = fractionDigits * 10 + static_cast<uint64_t>(at(i) - '0');
        fractionSignificant += fractionDigits != 0 ? 1 : 0;
        // Counts zeros as well, since it places the point: ".05" has the mantissa 5 and the count
        // 2.
        ++fractionCount;
      }
    }
  }
  // A sign or a point alone is no number; used stays 0, which ends the caller's scan.
  if (!anyDigit) {
    return {};
  }
  int exponent = 0;
  if (at(i) == 'e' || at(i) == 'E') {
    size_t k = i + 1;
    bool negativeExponent = false;
    if (at(k) == '+' || at(k) == '-') {
      negativeExponent = at(k) == '-';
      ++k;
    }
    // An exponent letter without digits is not part of the number.
    if (isDigit(at(k))) {
      for (; isDigit(at(k)); ++k) {
        if (exponent < 100000) {
          exponent = exponent * 10 + (at(k) - '0');
        }
      }
      exponent = negativeExponent ? -exponent : exponent;
      i = k;
    }
  }
  // "12.5e1" is 12 * 10^1 plus 5 * 10^0, which is 125.
  double value = ScaleByPowerOfTen(integerDigits, integerScale + exponent) +
                 ScaleByPowerOfTen(fractionDigits, exponent - fractionCount);
  return {i, negative ? -value : value};
}

class Scanner {
 public:
  Scanner(const char* text, va_list* args) : start_(text), p_(text), args_(args) {}

  int32_t Run(const char* format);

 private:
  // Each step answers false when the scan ends.
  bool Step(const char*& f);
  bool Conversion(const Directive& d, const char*& f);
  bool Integer(const Directive& d, unsigned base, bool isSigned);
  bool Float(const Directive& d);
  bool Word(const Directive& d);
  bool Characters(const Directive& d);
  bool Set(const Directive& d, const char*& f);

  bool SkipWhiteSpace() {
    while (IsWhiteSpace(*p_)) ++p_;
    return NeedText();
  }
  // Marks the end of the text as the reason the scan stops.
  bool NeedText() {
    if (*p_ == '\0') {
      textEnded_ = true;
      return false;
    }
    return true;
  }
  // Takes the next pointer from the shared list. T must match the caller's variable, because
  // nothing here can check it.
  template <typename T>
  T* Target() {
    return va_arg(*args_, T*);
  }
  // Stores the next n characters of the text (unless suppressed), with a
  // terminator when asked, and moves past them.
  void TakeText(const Directive& d, size_t n, bool terminate) {
    // The caller's buffer must hold n characters plus the terminator when there is one; without a
    // width in the format, n is bounded only by the text.
    if (!d.suppress) {
      char* out = Target<char>();
      for (size_t i = 0; i < n; ++i) out[i] = p_[i];
      if (terminate) out[n] = '\0';
    }
    p_ += n;
  }
  void Count(const Directive& d) {
    if (!d.suppress) ++stored_;
  }

  const char* start_;
  const char* p_;
  va_list* args_;
  int32_t stored_ = 0;
  bool textEnded_ = false;
};

bool FormatHasConversion(const char* f) {
  for (; *f != '\0'; ++f) {
    if (*f == '%') return true;
  }
  return false;
}

// Answers the number of stored fields, or -1 when the text ended before anything was stored and a
// conversion was still due. An empty text with "%d" gives -1; "abc" with "%d" gives 0, because a
// mismatch stopped that scan.
int32_t Scanner::Run(const char* format) {
  const char* f = format;
  const char* directive = f;
  while (*f != '\0') {
    directive = f;
    if (!Step(f)) {
      break;
    }
  }
  // directive still points at the start of the step that failed, so the search includes that
  // conversion itself.
  if (textEnded_ && stored_ == 0 && FormatHasConversion(directive)) {
    return -1;
  }
  return stored_;
}

bool Scanner::Step(const char*& f) {
  const char c = *f;
  // White space in the format matches a run of any length, even none, so this step succeeds at the
  // end of the text as well.
  if (c == ' ' || c == '\t' || c == '\n') {
    ++f;
    while (IsWhiteSpace(*p_)) ++p_;
    return true;
  }
  if (c != '%') {
    if (!NeedText() || *p_ != c) return false;
    ++p_;
    ++f;
    return true;
  }
  ++f;
  Directive d;
  if (*f == '*') {
    d.suppress = true;
    ++f;
  }
  while (*f >= '0' && *f <= '9') {
    // Growth stops at six digits, so a long number cannot overflow; its remaining digits are still
    // consumed.
    if (d.width < 100000) d.width = d.width * 10 + static_cast<size_t>(*f - '0');
    ++f;
  }
  if (*f == 'N') ++f;
  if (*f == 'h') {
    d.size = Size::Short;
    ++f;
  } else if (*f == 'l') {
    ++f;
    d.size = Size::Long;
    if (*f == 'l') {
      d.size = Size::LongLong;
      ++f;
    }
  }
  d.conversion = *f;
  if (d.conversion == '\0') return false;
  ++f;
  return Conversion(d, f);
}

bool Scanner::Conversion(const Directive& d, const char*& f) {
  switch (d.conversion) {
    case 'd':
    case 'D': return Integer(d, 10, true);
    // Base 0 lets the prefix decide: "0x1F" is 31, "017" is 15 and "17" is 17.
    case 'i':
    case 'I': return Integer(d, 0, true);
    case 'u':
    case 'U': return Integer(d, 10, false);
    case 'o':
    case 'O': return Integer(d, 8, false);
    case 'x':
    case 'X': return Integer(d, 16, false);
    case 'a': case 'e': case 'f': case 'g':
    case 'A': case 'E': case 'F': case 'G': return Float(d);
    case 's': return Word(d);
    case 'c': return Characters(d);
    case '[': return Set(d, f);
    case 'n':
      // Stores how many characters were consumed so far and does not count as a field.
      if (!d.suppress) *Target<int32_t>() = static_cast<int32_t>(p_ - start_);
      return true;
    case '%':
      if (!NeedText() || *p_ != '%') return false;
      ++p_;
      return true;
    default: return false;
  }
}

bool Scanner::Integer(const Directive& d, unsigned base, bool isSigned) {
  if (!SkipWhiteSpace()) return false;
  // A width above 31 has no further effect. The copy turns the width into a real end of string:
  // "12345" under "%3d" reads 123 and leaves "45".
  const size_t limit = d.width != 0 && d.width < kNumericFieldLength ? d.width : kNumericFieldLength;
  char field[kNumericFieldLength + 1];
  size_t length = 0;
  while (length < limit && p_[length] != '\0') {
    field[length] = p_[length];
    ++length;
  }
  field[length] = '\0';
  const IntegerField value = ReadIntegerField(field, base);
  if (value.used == 0) return false;
  p_ += value.used;
  if (d.suppress) return true;
  const bool wide = d.size == Size::LongLong;
  const uint64_t bits = isSigned ? static_cast<uint64_t>(ToSigned(value, wide)) : ToUnsigned(value, wide);
  switch (d.size) {
    // The value is first limited to 32 bits and then cut to 16, so 70000 stores 4464.
    case Size::Short: *Target<uint16_t>() = static_cast<uint16_t>(bits); break;
    case Size::LongLong: *Target<uint64_t>() = bits; break;
    default: *Target<uint32_t>() = static_cast<uint32_t>(bits); break;
  }
  Count(d);
  return true;
}

bool Scanner::Float(const Directive& d) {
  if (!SkipWhiteSpace()) return false;
  const FloatField value = ReadFloatField(p_, d.width != 0 ? d.width : SIZE_MAX);
  if (value.used == 0) return false;
  p_ += value.used;
  if (d.suppress) return true;
  if (d.size == Size::Short || d.size == Size::LongLong) {
    // No float of these sizes: the pointer is still the conversion's, so
    // it is taken, or every later conversion would store through the wrong
    // target.
    Target<void>();
    return true;
  }
  // Only "l" selects a double. For a float target, a value such as 1e39 becomes an infinity, since
  // converting it directly would be undefined.
  if (d.size == Size::Long) {
    *Target<double>() = value.value;
  } else if (std::fabs(value.value) > FLT_MAX) {
    *Target<float>() = std::signbit(value.value) ? -std::numeric_limits<float>::infinity()
                                                  : std::numeric_limits<float>::infinity();
  } else {
    *Target<float>() = static_cast<float>(value.value);
  }
  Count(d);
  return true;
}

bool Scanner::Word(const Directive& d) {
  if (!SkipWhiteSpace()) return false;
  size_t length = 0;
  // Only space, tab and newline end the word. After the skip above the first character is not
  // white space, so the word has at least one character.
  while (p_[length] != '\0' && p_[length] != ' ' && p_[length] != '\n' && p_[length] != '\t' &&
         (d.width == 0 || length < d.width)) {
    ++length;
  }
  TakeText(d, length, true);
  Count(d);
  return true;
}

bool Scanner::Characters(const Directive& d) {
  const size_t count = d.width != 0 ? d.width : 1;
  // The whole run is checked before any of it is stored, so a text that is too short leaves the
  // target untouched. White space is not skipped and counts as characters.
  for (size_t i = 0; i < count; ++i) {
    if (p_[i] == '\0') {
      textEnded_ = true;
      return false;
    }
  }
  TakeText(d, count, false);
  Count(d);
  return true;
}

// One member of a scan set: a character or one of the escapes \\ \n \r \t.
char SetMember(const char*& f) {
  if (f[0] == '\\') {
    switch (f[1]) {
      case '\\': f += 2; return '\\';
      case 'n': f += 2; return '\n';
      case 'r': f += 2; return '\r';
      case 't': f += 2; return '\t';
      // Before any other character the backslash is a member of its own.
      default: break;
    }
  }
  return *f++;
}

bool Scanner::Set(const Directive& d, const char*& f) {
  bool members[256] = {};
  bool complement = false;
  if (*f == '^') {
    complement = true;
    ++f;
  }
  // Directly after '[' or '[^' a ']' is a member and not the end: "[]a]" accepts ']' and 'a'.
  if (*f == ']') {
    members[static_cast<unsigned char>(']')] = true;
    ++f;
  }
  while (*f != ']') {
    if (*f == '\0') return false;  // no closing ']'
    const unsigned char first = static_cast<unsigned char>(SetMember(f));
    unsigned char last = first;
    // A '-' just before the closing ']' is a plain member, as in "[a-]"; between two members it
    // makes a range.
    if (f[0] == '-' && f[1] != ']' && f[1] != '\0') {
      ++f;
      last = static_cast<unsigned char>(SetMember(f));
    }
    // The ends are put in order, so "[9-0]" equals "[0-9]". The counter is wider than a character,
    // so a range up to 255 still ends.
    const unsigned lo = first < last ? first : last;
    const unsigned hi = first < last ? last : first;
    for (unsigned c = lo; c <= hi; ++c) members[c] = true;
  }
  ++f;
  if (!NeedText()) return false;
  size_t length = 0;
  // One comparison serves both forms: a plain set goes on while the character is a member, a
  // complemented one while it is not. NUL is tested apart because a complemented set would accept
  // it.
  while (p_[length] != '\0' && members[static_cast<unsigned char>(p_[length])] != complement &&
         (d.width == 0 || length < d.width)) {
    ++length;
  }
  // On an empty run the target still receives its terminator, although the field is not counted.
  TakeText(d, length, true);
  // An empty run does not match: the scan ends there, so the count still
  // tells how many leading fields were stored.
  if (length == 0) return false;
  Count(d);
  return true;
}

}  // namespace

int32_t CharClass(int32_t c, int32_t mask) {
  // Codes outside 0 to 127 belong to no class. Otherwise the answer is the matching bits
  // themselves, so callers compare it with 0 and not with 1.
  if (c < 0 || c >= static_cast<int32_t>(kClassTable.size())) {
    return 0;
  }
  return kClassTable[static_cast<size_t>(c)] & mask;
}

int32_t ScanFormattedV(const char* text, const char* format, va_list arguments) {
  if (text == nullptr || format == nullptr) {
    return -1;
  }
  va_list args;
  // The copy keeps the caller's list unchanged and must outlive the Scanner's run, since the
  // Scanner holds its address.
  va_copy(args, arguments);
  Scanner scanner(text, &args);
  const int32_t result = scanner.Run(format);
  va_end(args);
  return result;
}

int32_t ScanFormatted(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = ScanFormattedV(text, format, args);
  va_end(args);
  return result;
}

}  // namespace QbIoKyr
