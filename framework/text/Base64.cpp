/*
 * Converts bytes to Base64 text and back in either alphabet. Encode cuts three bytes into four
 * 6-bit values and sends the characters through TextWriter; Decode collects four values at a time
 * and sends three bytes through ByteWriter. The writers keep the position and the limit, and a
 * refused Put makes the whole call answer 0, though part of the output may already be written.
 */
#include "framework/text/Base64.h"

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {
namespace Base64 {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a character in the chosen alphabet, -1 outside it.
int ValueOf(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  // Each alphabet refuses the other's two characters: '-' is 62 in the URL-safe one and -1 in the
  // standard one.
  if (c == (urlSafe ? '-' : '+')) return 62;
  if (c == (urlSafe ? '_' : '/')) return 63;
  return -1;
}

// Writes characters while the output has room for at least one more byte
// after them: a character in the last byte leaves no room for the NUL.
class TextWriter {
 public:
  TextWriter(char* output, uint64_t size) : output_(output), size_(size) {}
  bool Put(char c) {
    if (position_ >= size_) return false;
    output_[position_++] = c;
    // With a size of 4 the fourth character is stored but refused, as no place is left for the
    // NUL; with a size of 5 it is accepted.
    return position_ < size_;
  }
  uint64_t Finish() {
    // Has no bounds check of its own: it needs a size above 0 and no refused Put before it.
    output_[position_] = '\0';
    return position_;
  }

 private:
  char* output_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Stores decoded bytes, or only counts them without an output.
class ByteWriter {
 public:
  ByteWriter(uint8_t* output, uint64_t size) : output_(output), size_(size) {}
  bool Put(unsigned value) {
    if (output_ != nullptr) {
      if (count_ >= size_) return false;
      output_[count_] = static_cast<uint8_t>(value & 0xFFu);
    }
    ++count_;
    return true;
  }
  uint64_t Finish() {
    // Data that fills the output exactly gets no NUL and still counts as a success.
    if (output_ != nullptr && count_ < size_) {
      output_[count_] = 0;
    }
    return count_;
  }

 private:
  uint8_t* output_;
  uint64_t size_;
  uint64_t count_ = 0;
};

}  // namespace

uint64_t EncodedLength(uint64_t n, bool noPadding) {
  if (!noPadding) {
    // Four bytes need two groups, 4 * 2 + 1 = 9; without padding they need 4 + 1 + 2 = 7.
    return 4 * ((n + 2) / 3) + 1;
  }
  const uint64_t rest = n % 3;
  return 4 * (n / 3) + 1 + (rest == 1 ? 2 : rest == 2 ? 3 : 0);
}

uint64_t Encode(const void* input, uint64_t n, char* output, uint64_t outputSize, bool noPadding, bool urlSafe) {
  if (output == nullptr || (input == nullptr && n > 0)) {
    return 0;
  }
  const char* alphabet = urlSafe ? kUrlSafeAlphabet : kStandardAlphabet;
  const uint8_t* bytes = static_cast<const uint8_t*>(input);
  TextWriter text(output, outputSize);
  if (n == 0) {
    return outputSize > 0 ? text.Finish() : 0;
  }
  uint64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    // The bytes 77, 97, 110 ("Man") become 19, 22, 5, 46, which is "TWFu".
    if (!text.Put(alphabet[b0 >> 2]) || !text.Put(alphabet[((b0 & 3) << 4) + (b1 >> 4)]) ||
        !text.Put(alphabet[((b1 & 15) << 2) + (b2 >> 6)]) || !text.Put(alphabet[b2 & 63])) {
      return 0;
    }
  }
  const uint64_t rest = n - i;
  if (rest > 0) {
    // The last group is filled with zero bytes.
    const unsigned b0 = bytes[i], b1 = rest == 2 ? bytes[i + 1] : 0;
    if (!text.Put(alphabet[b0 >> 2]) || !text.Put(alphabet[((b0 & 3) << 4) + (b1 >> 4)])) {
      return 0;
    }
    if (rest == 2 && !text.Put(alphabet[(b1 & 15) << 2])) {
      return 0;
    }
    if (!noPadding) {
      // One left-over byte gave two characters and gets two '='; two bytes gave three and get one.
      for (uint64_t k = rest + 1; k < 4; ++k) {
        if (!text.Put('=')) return 0;
      }
    }
  }
  return text.Finish();
}

uint64_t Decode(const char* input, uint32_t n, void* output, uint64_t outputSize, bool urlSafe) {
  if (input == nullptr && n > 0) {
    return 0;
  }
  ByteWriter bytes(static_cast<uint8_t*>(output), outputSize);
  unsigned group[4];
  unsigned k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int value = ValueOf(input[i], urlSafe);
    if (value < 0) {  // '=' or a foreign character, the NUL included
      break;
    }
    group[k++] = static_cast<unsigned>(value);
    if (k == 4) {
      if (!bytes.Put((group[0] << 2) + (group[1] >> 4)) || !bytes.Put(((group[1] & 15) << 4) + (group[2] >> 2)) ||
          !bytes.Put(((group[2] & 3) << 6) + group[3])) {
        return 0;
      }
      k = 0;
    }
  }
  // A last group of k characters gives k - 1 bytes.
  if (k >= 2 && !bytes.Put((group[0] << 2) + (group[1] >> 4))) {
    return 0;
  }
  // For "TWE" the values 19, 22, 4 gave 77 above and give 97 here, so "Ma". A single left-over
  // character holds just six bits and yields no byte.
  if (k == 3 && !bytes.Put(((group[1] & 15) << 4) + (group[2] >> 2))) {
    return 0;
  }
  return bytes.Finish();
}

uint64_t DecodeText(const char* text, void* output, uint64_t outputSize, bool urlSafe) {
  if (text == nullptr) {
    return 0;
  }
  size_t length = 0;
  // The cap keeps the length within the 32-bit count that Decode takes.
  while (text[length] != '\0' && length < UINT32_MAX) {
    ++length;
  }
  return Decode(text, static_cast<uint32_t>(length), output, outputSize, urlSafe);
}

bool IsValid(const char* text, bool urlSafe) {
  if (text == nullptr) {
    return false;
  }
  const char* p = text;
  while (ValueOf(*p, urlSafe) >= 0) ++p;
  while (*p == '=') ++p;
  return *p == '\0';
}

}  // namespace Base64
}  // namespace QbIoKyr
