// The date and time parsers on fuzzed texts, and the calendar conversion
// and formatters on fuzzed counts: formatted texts must parse back to the
// count they came from, and the calendar must convert back to its ticks.
//
// Input: the first 8 bytes are a count, the whole input is also a text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "framework/text/DateTime.h"

namespace {

using namespace QbIoKyr::DateTime;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Exactly the size the formatter asks for, on the heap.
template <size_t Size, typename Formatter>
void CheckFormatted(Formatter format) {
  auto buffer = std::make_unique<char[]>(Size);
  Check(format(buffer.get(), static_cast<uint32_t>(Size)));
  Check(std::memchr(buffer.get(), 0, Size) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseSeconds1970(text.c_str());
  ParseNs2000(text.c_str());
  Parse100Ns(text.c_str());
  IsValidIso8601(text.c_str());
  IsValidSuffix(text.c_str());
  ParseSuffix(text.c_str(), 1000000000);
  ParseSuffix(text.c_str(), 10000000);

  uint64_t count = 0;
  std::memcpy(&count, data, size < sizeof count ? size : sizeof count);

  QbIoKyr::CalendarTime calendar;
  TicksToCalendar(count, calendar);
  uint64_t back = 0;
  CalendarToTicks(calendar, back);
  Check(back == count - count % 10000);

  const int64_t signedCount = static_cast<int64_t>(count);
  char out[32];
  CheckFormatted<32>([&](char* b, uint32_t s) { return FormatNs2000(signedCount, b, s); });
  FormatNs2000(signedCount, out, sizeof out);
  Check(ParseNs2000(out) == count);
  if (signedCount >= 0) {
    CheckFormatted<32>([&](char* b, uint32_t s) { return Format100Ns1601(signedCount, b, s); });
    Format100Ns1601(signedCount, out, sizeof out);
    Check(Parse100Ns(out) == count);
  }
  const uint32_t seconds = static_cast<uint32_t>(count);
  CheckFormatted<24>([&](char* b, uint32_t s) { return FormatSeconds1970(seconds, b, s); });
  FormatSeconds1970(seconds, out, sizeof out);
  Check(static_cast<uint32_t>(ParseSeconds1970(out)) == seconds);
  return 0;
}
