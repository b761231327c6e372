/*
 * Moves identifiers between integers and their raw bytes by memcpy, so word and character order
 * follow memory order.
 */
#include "framework/util/Identifiers.h"

#include <cstring>

namespace QbIoKyr {

void Guid::Set(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32_t words[4] = {a, b, c, d};
  std::memcpy(static_cast<QbGuid*>(this), words, sizeof words);
}

uint32_t Guid::Word(int index) const {
  uint32_t word = 0;
  // index runs from 0 to 3; 3 reads bytes 12 to 15.
  std::memcpy(&word, reinterpret_cast<const char*>(static_cast<const QbGuid*>(this)) + 4 * index,
              sizeof word);
  return word;
}

bool Guid::IsZero() const { return (Word(0) | Word(1) | Word(2) | Word(3)) == 0; }

HandleText Handle::Init(uint64_t value) {
  // The zero fill leaves text[8] as terminator even when no code byte is zero.
  HandleText holder{};
  std::memcpy(holder.text, &value, sizeof value);
  return holder;
}

namespace {
bool IsAsciiDigitOrLetter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}  // namespace

bool Handle::IsValid() const {
  const HandleText holder = Init(value);
  for (int i = 0; i < 8; ++i) {
    // Zero bytes fail too, so a code shorter than 8 characters is not valid.
    if (!IsAsciiDigitOrLetter(holder.text[i])) return false;
  }
  return true;
}

}  // namespace QbIoKyr
