#include "host/MessageText.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "framework/text/Format.h"

namespace qbstandin {

namespace {

// A field longer than this is cut and marked: no message anyone reads is
// that long, but a width taken from an argument may ask for gigabytes.
constexpr size_t kMaxFieldLength = 65536;
constexpr char kCutMark[] = "...";

// One conversion of a format text, read the way the framework's formatter
// reads it, so that both agree on where it ends and what it consumes.
struct Conversion {
  const char* begin;  // its '%'
  const char* end;    // behind it
  std::string flags;
  bool widthFromArgument = false;
  std::string width;  // the digits as written
  bool hasPrecision = false;
  bool precisionFromArgument = false;
  std::string precision;
  std::string length;
  char letter = '\0';  // '\0': the text ended inside the conversion
};

// What a conversion takes besides its '*' arguments.
enum class Takes { Nothing, Int32, Int64, Pointer, Float, Text };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

void ReadDigits(const char*& f, std::string& to) {
  while (IsDigit(*f)) to += *f++;
}

void ReadLength(const char*& f, std::string& to) {
  if ((*f == 'h' || *f == 'l') && f[1] == *f) {
    to.append(f, 2);
    f += 2;
  } else if (*f == 'h' || *f == 'l' || *f == 'L' || *f == 'I' || *f == 'z' || *f == 'w') {
    to += *f++;
  }
}

// `f` stands on the '%'; afterwards it stands behind the conversion.
Conversion ReadConversion(const char*& f) {
  Conversion c;
  c.begin = f++;
  while (IsFlag(*f)) c.flags += *f++;
  if (*f == '*') {
    c.widthFromArgument = true;
    ++f;
  } else {
    ReadDigits(f, c.width);
  }
  if (*f == '.') {
    ++f;
    c.hasPrecision = true;
    if (*f == '*') {
      c.precisionFromArgument = true;
      ++f;
    } else {
      ReadDigits(f, c.precision);
    }
  }
  ReadLength(f, c.length);
  c.letter = *f;
  if (*f != '\0') ++f;
  c.end = f;
  return c;
}

Takes TakesOf(const Conversion& c) {
  const bool wide = c.length == "ll" || c.length == "I" || c.length == "z";
  switch (c.letter) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return wide ? Takes::Int64 : Takes::Int32;
    case 'c':
      return Takes::Int32;
    case 'p':
      return Takes::Pointer;
    case 's':
      return Takes::Text;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      return Takes::Float;
    default:
      return Takes::Nothing;  // "%%", "%n", a letter the formatter does not know, the text's end
  }
}

size_t ArgumentsTaken(const Conversion& c) {
  return size_t{c.widthFromArgument} + size_t{c.precisionFromArgument} + (TakesOf(c) == Takes::Nothing ? 0 : 1);
}

// The conversion as handed to the formatter: '*' replaced by the values
// taken for it, so that the formatter never reads an argument of its own.
struct Field {
  std::string flags;
  std::string width;
  bool hasPrecision;
  std::string precision;
};

std::string SpecText(const Field& field, std::string_view length, char letter) {
  std::string spec = "%" + field.flags + field.width;
  if (field.hasPrecision) spec += "." + field.precision;
  spec += length;
  if (letter != '\0') spec += letter;
  return spec;
}

template <typename... Value>
std::string FormatField(const std::string& spec, Value... value) {
  const int32_t measured = QbIoKyr::FormatBounded(nullptr, 0, spec.c_str(), value...);
  const bool tooLong = measured < 0 || static_cast<size_t>(measured) > kMaxFieldLength;
  const size_t keep = tooLong ? kMaxFieldLength : static_cast<size_t>(measured);
  std::string out(keep + 1, '\0');
  QbIoKyr::FormatBounded(out.data(), out.size(), spec.c_str(), value...);
  out.resize(keep);
  if (tooLong) out += kCutMark;
  return out;
}

// The whole text as one number (base 10 or 16 for integers), or nothing.
template <typename Number>
std::optional<Number> ParseWhole(const std::string& text, int base) {
  Number value{};
  const char* end = text.data() + text.size();
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<Number>)
    result = std::from_chars(text.data(), end, value);
  else
    result = std::from_chars(text.data(), end, value, base);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// An integer argument as the 64 bits a C caller would pass, and whether it
// fits the 32 bits that most conversions take.
struct IntegerValue {
  uint64_t bits;
  bool fits32;
};

std::optional<IntegerValue> IntegerOf(const RecordedArgument& argument) {
  switch (argument.kind) {
    case ArgumentKind::Signed:
      if (auto v = ParseWhole<int64_t>(argument.text, 10))
        return IntegerValue{static_cast<uint64_t>(*v), *v >= INT32_MIN && *v <= INT32_MAX};
      return std::nullopt;
    case ArgumentKind::Unsigned:
    case ArgumentKind::Hex:
      if (auto v = ParseWhole<uint64_t>(argument.text, argument.kind == ArgumentKind::Hex ? 16 : 10))
        return IntegerValue{*v, *v <= UINT32_MAX};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> Integer32Of(const RecordedArgument& argument) {
  const std::optional<IntegerValue> value = IntegerOf(argument);
  if (!value || !value->fits32) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(value->bits));
}

std::optional<double> FloatOf(const RecordedArgument& argument) {
  if (argument.kind != ArgumentKind::Float) return std::nullopt;
  return ParseWhole<double>(argument.text, 10);
}

// The value of one conversion, or nothing when the argument is of another
// kind (or its recorded text is no number of its kind).
std::optional<std::string> FormatValue(const Field& field, const Conversion& c, const RecordedArgument& argument) {
  const bool signedLetter = c.letter == 'd' || c.letter == 'i';
  switch (TakesOf(c)) {
    case Takes::Text: {
      // A recorded text is 8-bit: "%ws" is placed as the text it is.
      const std::string_view length = c.length == "w" ? std::string_view() : std::string_view(c.length);
      return FormatField(SpecText(field, length, 's'), argument.text.c_str());
    }
    case Takes::Float:
      if (const auto v = FloatOf(argument)) return FormatField(SpecText(field, c.length, c.letter), *v);
      return std::nullopt;
    case Takes::Int32:
      if (const auto v = Integer32Of(argument)) {
        const std::string spec = SpecText(field, c.length, c.letter);
        return c.letter == 'c' ? FormatField(spec, static_cast<int>(*v)) : FormatField(spec, static_cast<unsigned>(*v));
      }
      return std::nullopt;
    case Takes::Int64:
    case Takes::Pointer:
      if (const auto v = IntegerOf(argument)) {
        const std::string spec = SpecText(field, c.length, c.letter);
        return signedLetter ? FormatField(spec, static_cast<long long>(v->bits))
                            : FormatField(spec, static_cast<unsigned long long>(v->bits));
      }
      return std::nullopt;
    case Takes::Nothing:
      break;
  }
  return std::nullopt;
}

// One conversion with the arguments it takes, in order: '*' width, '*'
// precision, value. A '*' argument that is no 32-bit integer counts as no
// width or precision given, and its text is printed in front.
std::string Placed(const Conversion& c, std::span<const RecordedArgument> taken) {
  std::string prefix;
  Field field{c.flags, c.width, c.hasPrecision, c.precision};
  size_t next = 0;
  if (c.widthFromArgument) {
    const RecordedArgument& argument = taken[next++];
    field.width.clear();
    if (const auto v = Integer32Of(argument)) {
      // A negative width means left alignment, as the formatter reads it.
      if (*v < 0) field.flags += '-';
      field.width = std::to_string(*v < 0 ? -int64_t{*v} : int64_t{*v});
    } else {
      prefix += argument.text;
    }
  }
  if (c.precisionFromArgument) {
    const RecordedArgument& argument = taken[next++];
    const auto v = Integer32Of(argument);
    if (!v) prefix += argument.text;
    // A negative precision counts as none given.
    field.hasPrecision = v && *v >= 0;
    field.precision = field.hasPrecision ? std::to_string(*v) : std::string();
  }
  if (TakesOf(c) == Takes::Nothing) return prefix + FormatField(SpecText(field, c.length, c.letter));
  const RecordedArgument& argument = taken[next];
  if (auto value = FormatValue(field, c, argument)) return prefix + *value;
  // Another kind than the conversion takes: the recorded text in the
  // conversion's field (an event's hexadecimal text at "%08x" so still
  // reads as the eight digits it stands for).
  return prefix + FormatField(SpecText(Field{field.flags, field.width, false, {}}, {}, 's'), argument.text.c_str());
}

}  // namespace

FormattedMessage FormatMessageText(const char* format, std::span<const RecordedArgument> arguments) {
  FormattedMessage out;
  if (format == nullptr) return out;
  size_t next = 0;
  // Once a conversion finds too few arguments left, every later one stays
  // as written too, so that no argument lands in a conversion not its own.
  bool ranShort = false;
  for (const char* f = format; *f != '\0';) {
    if (*f != '%') {
      const char* literal = f;
      while (*f != '\0' && *f != '%') ++f;
      out.text.append(literal, f);
      continue;
    }
    const Conversion c = ReadConversion(f);
    const size_t needs = ArgumentsTaken(c);
    if (needs > 0 && (ranShort || arguments.size() - next < needs)) {
      ranShort = true;
      out.text.append(c.begin, c.end);
      continue;
    }
    out.text += Placed(c, arguments.subspan(next, needs));
    next += needs;
  }
  out.used = next;
  return out;
}

}  // namespace qbstandin
