// Formats fuzzed format strings with an argument list built to match them:
// every conversion gets an argument of the type it consumes, strings are
// always valid and terminated, and the output buffer is exactly as large
// as the size passed, so any access beyond it is caught.
//
// Input: one byte of output size, the format up to a NUL byte, then the
// bytes that supply the argument values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/text/Format.h"

namespace {

using QbIoKyr::FormatBounded;
using QbIoKyr::FormatUnbounded;

constexpr size_t kMaxArguments = 6;

enum class Kind { Int32, Int64, Double, String, WideString };

// Reads argument values from the tail of the input, zeros once it is used up.
class ValueSource {
 public:
  ValueSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Next(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
      v = (v << 8) | (position_ < size_ ? data_[position_++] : 0);
    }
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// The argument kinds a format consumes, in order. Stops the format before a
// specification that would need more than kMaxArguments (answers the length
// of the format to keep).
size_t ArgumentKinds(const std::string& format, std::vector<Kind>& kinds) {
  size_t i = 0;
  auto add = [&](Kind kind) {
    if (kinds.size() >= kMaxArguments) return false;
    kinds.push_back(kind);
    return true;
  };
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    const size_t start = i;
    const size_t kindsBefore = kinds.size();
    ++i;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
    bool fits = true;
    if (i < format.size() && format[i] == '*') {
      fits = add(Kind::Int32);
      ++i;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        fits = fits && add(Kind::Int32);
        ++i;
      } else {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      }
    }
    bool wide64 = false;
    bool wideString = false;
    if (i < format.size()) {
      const char c = format[i];
      const char next = i + 1 < format.size() ? format[i + 1] : '\0';
      if ((c == 'h' && next == 'h') || (c == 'l' && next == 'l')) {
        wide64 = c == 'l';
        i += 2;
      } else if (c == 'h' || c == 'l' || c == 'L') {
        ++i;
      } else if (c == 'I' || c == 'z') {
        wide64 = true;
        ++i;
      } else if (c == 'w') {
        wideString = true;
        ++i;
      }
    }
    if (!fits) {
      kinds.resize(kindsBefore);
      return start;
    }
    if (i >= format.size()) break;
    switch (format[i]) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        fits = fits && add(wide64 ? Kind::Int64 : Kind::Int32);
        break;
      case 'p': fits = fits && add(Kind::Int64); break;
      case 'c': fits = fits && add(Kind::Int32); break;
      case 's': fits = fits && add(wideString ? Kind::WideString : Kind::String); break;
      case 'e': case 'E': case 'f': case 'g': case 'G': fits = fits && add(Kind::Double); break;
      default: break;
    }
    ++i;
    if (!fits) {
      kinds.resize(kindsBefore);
      return start;
    }
  }
  return format.size();
}

// One argument as it is passed: integers and pointers in 64 bits, doubles as
// doubles (the two travel in different registers).
struct Argument {
  bool isDouble;
  uint64_t integer;
  double real;
};

template <typename... Passed>
int32_t Call(char* buffer, uint64_t size, const char* format, const Argument* args, size_t count, Passed... passed) {
  if constexpr (sizeof...(Passed) >= kMaxArguments) {
    return FormatBounded(buffer, size, format, passed...);
  } else {
    if (count == 0) return FormatBounded(buffer, size, format, passed...);
    if (args[0].isDouble) return Call(buffer, size, format, args + 1, count - 1, passed..., args[0].real);
    return Call(buffer, size, format, args + 1, count - 1, passed..., args[0].integer);
  }
}

template <typename... Passed>
int32_t CallUnbounded(char* buffer, const char* format, const Argument* args, size_t count, Passed... passed) {
  if constexpr (sizeof...(Passed) >= kMaxArguments) {
    return FormatUnbounded(buffer, format, passed...);
  } else {
    if (count == 0) return FormatUnbounded(buffer, format, passed...);
    if (args[0].isDouble) return CallUnbounded(buffer, format, args + 1, count - 1, passed..., args[0].real);
    return CallUnbounded(buffer, format, args + 1, count - 1, passed..., args[0].integer);
  }
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint64_t outputSize = data[0];
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  const void* nul = std::memchr(rest, 0, restSize);
  const size_t formatLength = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest) : restSize;
  std::string format(reinterpret_cast<const char*>(rest), formatLength);
  ValueSource values(rest + formatLength, restSize - formatLength);

  std::vector<Kind> kinds;
  format.resize(ArgumentKinds(format, kinds));

  // Strings of every argument, owned here and terminated.
  std::vector<std::string> strings;
  std::vector<std::u16string> wideStrings;
  strings.reserve(kinds.size());
  wideStrings.reserve(kinds.size());
  Argument args[kMaxArguments] = {};
  for (size_t k = 0; k < kinds.size(); ++k) {
    switch (kinds[k]) {
      case Kind::Int32: args[k] = {false, values.Next(4), 0.0}; break;
      case Kind::Int64: args[k] = {false, values.Next(8), 0.0}; break;
      case Kind::Double: {
        const uint64_t bits = values.Next(8);
        double real;
        std::memcpy(&real, &bits, sizeof real);
        args[k] = {true, 0, real};
        break;
      }
      case Kind::String:
      case Kind::WideString: {
        const size_t length = static_cast<size_t>(values.Next(1));
        const bool null = length == 0xFF;
        std::u16string wide;
        std::string narrow;
        for (size_t i = 0; i < length % 40; ++i) {
          const uint64_t unit = values.Next(2);
          narrow.push_back(static_cast<char>((unit & 0xFF) == 0 ? 'x' : unit & 0xFF));
          wide.push_back(static_cast<char16_t>(unit == 0 ? 'y' : unit));
        }
        strings.push_back(narrow);
        wideStrings.push_back(wide);
        const void* pointer = nullptr;
        if (!null) {
          pointer = kinds[k] == Kind::String ? static_cast<const void*>(strings.back().c_str())
                                             : static_cast<const void*>(wideStrings.back().c_str());
        }
        args[k] = {false, reinterpret_cast<uintptr_t>(pointer), 0.0};
        break;
      }
    }
  }

  // Exactly the size given, so that any write beyond it is seen.
  std::vector<char> output(outputSize);
  char* buffer = outputSize > 0 ? output.data() : nullptr;
  const int32_t length = Call(buffer, outputSize, format.c_str(), args, kinds.size());
  Check(length >= -1);
  Check(Call(nullptr, 0, format.c_str(), args, kinds.size()) == length);
  if (outputSize > 0 && length >= 0) {
    const uint64_t stored = static_cast<uint64_t>(length) < outputSize - 1 ? static_cast<uint64_t>(length) : outputSize - 1;
    Check(output[stored] == '\0');
  }
  // Unbounded into a buffer large enough: the same text.
  if (length >= 0 && length < 4096) {
    std::vector<char> whole(static_cast<size_t>(length) + 1);
    Check(CallUnbounded(whole.data(), format.c_str(), args, kinds.size()) == length);
    if (outputSize > 0) {
      const size_t stored = static_cast<size_t>(length) < outputSize - 1 ? static_cast<size_t>(length) : outputSize - 1;
      Check(std::memcmp(whole.data(), output.data(), stored) == 0);
    }
  }
  return 0;
}
