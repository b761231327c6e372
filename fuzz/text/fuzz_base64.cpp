// The base64 decoder and validator on fuzzed texts (not terminated: the
// decoder must use only the n characters it is given), and encoding of
// fuzzed bytes into outputs of exactly the measured size and one less.
//
// Input: the first byte chooses the output size and the alphabet, the rest
// is the text and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/text/Base64.h"

namespace {

using namespace QbIoKyr::Base64;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool urlSafe = (data[0] & 0x80) != 0;
  const bool noPadding = (data[0] & 0x40) != 0;
  const size_t outputSize = data[0] & 0x3F;
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;

  // Decoding: exactly n characters on the heap, no terminator after them.
  auto input = std::make_unique<char[]>(n > 0 ? n : 1);
  std::memcpy(input.get(), payload, n);
  const uint64_t measured = Decode(input.get(), static_cast<uint32_t>(n), nullptr, 0, urlSafe);
  Check(measured <= n);
  std::vector<uint8_t> output(outputSize);
  const uint64_t decoded = Decode(input.get(), static_cast<uint32_t>(n), outputSize > 0 ? output.data() : nullptr,
                                  outputSize, urlSafe);
  Check(decoded == (measured <= outputSize ? measured : 0) || (outputSize == 0 && decoded == measured));
  const std::string text(reinterpret_cast<const char*>(payload), n);
  IsValid(text.c_str(), urlSafe);
  DecodeText(text.c_str(), nullptr, 0, urlSafe);

  // Encoding into exactly the measured size, then one byte less.
  const uint64_t length = EncodedLength(n, noPadding);
  auto encoded = std::make_unique<char[]>(length);
  const uint64_t written = Encode(payload, n, encoded.get(), length, noPadding, urlSafe);
  Check(written + 1 == length && encoded[written] == '\0');
  Check(IsValid(encoded.get(), urlSafe));
  auto roundTrip = std::make_unique<uint8_t[]>(n > 0 ? n : 1);
  Check(DecodeText(encoded.get(), roundTrip.get(), n, urlSafe) == n);
  Check(std::memcmp(roundTrip.get(), payload, n) == 0);
  if (length > 1) {
    auto tooSmall = std::make_unique<char[]>(length - 1);
    Check(Encode(payload, n, tooSmall.get(), length - 1, noPadding, urlSafe) == 0);
  }
  return 0;
}
