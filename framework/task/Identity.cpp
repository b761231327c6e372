/*
 * Turns 16-byte identities into text and compares them, both through a local copy made by WordsOf.
 */
#include "framework/task/Identity.h"

#include <cstring>

#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {
struct Words {
  uint32_t w[4];
};
Words WordsOf(const void* identity) {
  Words words{};
  if (identity) std::memcpy(words.w, identity, sizeof words.w);
  return words;
}
}  // namespace

void FormatIdentity(char* buffer, const void* identity) {
  if (!buffer) return;
  std::memset(buffer, 0, kIdentityTextSize);
  const Words id = WordsOf(identity);
  FormatBounded(buffer, kIdentityTextSize, "%u.%u.%u.%u", id.w[0], id.w[1], id.w[2], id.w[3]);
}

bool IdentityDiffers(const void* a, const void* b) {
  const Words x = WordsOf(a);
  const Words y = WordsOf(b);
  return std::memcmp(x.w, y.w, sizeof x.w) != 0;
}

}  // namespace QbIoKyr
