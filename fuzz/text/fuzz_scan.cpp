// Scans fuzzed texts with fuzzed formats. Every target is a heap block of
// its own, large enough for anything the text can fill (a word, a set or
// characters never take more than the text, numbers at most 8 bytes), so
// an access beyond it is caught. A conversion needs a '%', so the format is
// cut before its ninth '%' and eight targets always suffice.
//
// Input: the format up to a NUL byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "framework/text/Scan.h"

namespace {

constexpr size_t kTargets = 8;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const void* nul = std::memchr(data, 0, size);
  const size_t formatLength = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  std::string format(reinterpret_cast<const char*>(data), formatLength);
  const size_t textStart = formatLength < size ? formatLength + 1 : size;
  const std::string text(reinterpret_cast<const char*>(data) + textStart, size - textStart);

  size_t percents = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && ++percents > kTargets) {
      format.resize(i);
      break;
    }
  }

  // The text may hold NUL bytes; the scanner sees it up to the first.
  const size_t targetSize = (text.size() + 1 > 8 ? text.size() + 1 : 8);
  std::unique_ptr<char[]> targets[kTargets];
  for (auto& target : targets) {
    target = std::make_unique<char[]>(targetSize);
  }
  const int32_t stored = QbIoKyr::ScanFormatted(text.c_str(), format.c_str(), targets[0].get(), targets[1].get(),
                                                targets[2].get(), targets[3].get(), targets[4].get(),
                                                targets[5].get(), targets[6].get(), targets[7].get());
  Check(stored >= -1 && stored <= static_cast<int32_t>(kTargets));
  for (const char c : text) {
    QbIoKyr::CharClass(static_cast<unsigned char>(c), 0x3FF);
  }
  return 0;
}
