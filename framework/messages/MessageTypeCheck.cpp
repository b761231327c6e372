/*
 * Walks a format text and a type string side by side and compares them argument by argument. For
 * each '%' in the text, ReadPlaceholder yields the classes it consumes, and NextOfTypes takes one
 * class off the type string for each. The first difference ends the check, and so does a type
 * string with something left over. For "%s: %.2f%%" with "%s%f" the steps are Text, Float,
 * nothing, End, so they fit.
 */
#include "framework/messages/MessageTypeCheck.h"

#include <cstdint>

namespace QbIoKyr {

namespace {

// Refused never counts as a match, not even against another Refused; End means the type string is
// used up.
enum class ArgumentClass : uint8_t { Integer, Float, Text, Refused, End };

// The next argument the type string passes, advancing past it.
ArgumentClass NextOfTypes(const char*& types) {
  if (*types == '\0') return ArgumentClass::End;
  // Does not advance, which is harmless because the caller stops at the first Refused.
  if (types[0] != '%' || types[1] == '\0') return ArgumentClass::Refused;
  const char letter = types[1];
  types += 2;
  switch (letter) {
    case 'd':
    case 'u':
    case 'X':
      return ArgumentClass::Integer;
    case 'f':
      return ArgumentClass::Float;
    case 's':
      return ArgumentClass::Text;
    default:
      return ArgumentClass::Refused;
  }
}

// Reads one placeholder of a format text behind its '%' and yields the
// classes of the arguments it takes: up to two '*' integers, then the
// conversion's own. Answers the number yielded; "%%" yields none.
int ReadPlaceholder(const char*& f, ArgumentClass (&taken)[3]) {
  // Stays within the three slots: "%*.*f" yields Integer, Integer, Float and so needs a type
  // string such as "%d%d%f".
  int count = 0;
  while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0') ++f;
  if (*f == '*') {
    taken[count++] = ArgumentClass::Integer;
    ++f;
  } else {
    while (*f >= '0' && *f <= '9') ++f;
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      taken[count++] = ArgumentClass::Integer;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') ++f;
    }
  }
  bool wide = false;      // "ll", "I", "z": a 64-bit integer
  bool utf16 = false;     // "w"
  bool narrowed = false;  // "h", "hh"
  switch (*f) {
    case 'h':
      ++f;
      if (*f == 'h') ++f;
      narrowed = true;
      break;
    case 'l':
      ++f;
      if (*f == 'l') {
        ++f;
        wide = true;
      }
      break;
    case 'L':
      ++f;
      break;
    case 'I':
    case 'z':
      ++f;
      wide = true;
      break;
    case 'w':
      ++f;
      utf16 = true;
      break;
    default:
      break;
  }
  const char conversion = *f;
  // Returns before the advance below, which would step over the terminating NUL and let the
  // caller's loop read past the text.
  if (conversion == '\0') {
    taken[count++] = ArgumentClass::Refused;
    return count;
  }
  ++f;
  switch (conversion) {
    case '%':
      break;
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
      taken[count++] = wide ? ArgumentClass::Refused : ArgumentClass::Integer;
      break;
    case 's':
      taken[count++] = utf16 ? ArgumentClass::Refused : ArgumentClass::Text;
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      taken[count++] = wide || utf16 || narrowed ? ArgumentClass::Refused : ArgumentClass::Float;
      break;
    default:
      taken[count++] = ArgumentClass::Refused;
      break;
  }
  return count;
}

}  // namespace

bool MessageTypesFitText(const char* text, const char* types) {
  if (text == nullptr) return false;
  if (types == nullptr) types = "";
  const char* f = text;
  while (*f != '\0') {
    if (*f++ != '%') continue;
    ArgumentClass taken[3];
    const int count = ReadPlaceholder(f, taken);
    for (int i = 0; i < count; ++i) {
      if (taken[i] == ArgumentClass::Refused) return false;
      if (NextOfTypes(types) != taken[i]) return false;
    }
  }
  // Catches surplus arguments: the text "%d" with types "%d%s" still has a Text here, not End.
  return NextOfTypes(types) == ArgumentClass::End;
}

}  // namespace QbIoKyr
