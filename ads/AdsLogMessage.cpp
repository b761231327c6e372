/*
 * Packs a printf-style format and its arguments into a fixed-size log record and passes it to a
 * sender. Format wraps its arguments for FormatV, which zeroes a record on the stack, stores the
 * level, adds the format as first entry, has ParseLogFormat list the conversions and then adds one
 * entry per conversion. A builder tracks the write position and keeps the byte count in the record
 * header in step with it. A failing step ends the call before Emit, so a partly built record is
 * not sent.
 */
#include "ads/AdsLogMessage.h"

#include <cstring>

#include "ads/AdsCodes.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMaxFormatLength = 256;
constexpr uint32_t kArgumentBytesAt = 20;
constexpr uint32_t kLevelAt = 24;
constexpr uint32_t kDeviceNameAt = 28;
constexpr uint32_t kDeviceNameBytes = 16;
constexpr uint32_t kTimeAt = 4;
constexpr uint32_t kLevelClearedBit = 0x40;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes the arguments in the order of conversions. The type given to va_arg must match what the
// caller passed after promotion, since a wrong width would shift the arguments that follow; a
// char, for example, arrives as an int.
uint32_t AddArguments(AdsLogBuilder& builder, const char* conversions, uint32_t count, va_list args) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t r = kAdsOk;
    switch (conversions[i]) {
      case 's':
      case 'a':
        r = builder.AddString(va_arg(args, const char*));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c':
      case '*':
        r = builder.AddValue32(va_arg(args, unsigned int));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        r = builder.AddDouble(va_arg(args, double));
        break;
      case 'p':
      case 'P':
        r = builder.AddPointer(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
        break;
      case 'L':
        r = builder.AddPointer(va_arg(args, unsigned long long));
        break;
      case 'q':
      case 'Q':
        r = builder.AddBlob(va_arg(args, unsigned long long));
        break;
      default:
        return kAdsErrorInvalidParameter;
    }
    if (r != kAdsOk) return r;
  }
  return kAdsOk;
}

}  // namespace

uint32_t AdsLogMessage::Emit(AdsLogRecord&) { return kAdsErrorNotSupported; }
const char* AdsLogMessage::GetDeviceName() { return "Unknown Device"; }

uint32_t ParseLogFormat(const char* format, char conversions[kMaxLogConversions], uint32_t* count) {
  *count = 0;
  const size_t n = std::strlen(format);
  for (size_t i = 0; i < n; ++i) {
    if (format[i] == '%') {
      size_t j = i + 1;
      while (j < n && !IsLetter(format[j]) && format[j] != '%' && format[j] != ',') {
        // A star consumes an int ahead of the value, so it is listed first: "%-*.*f" gives '*',
        // '*', 'f'.
        if (format[j] == '*' && *count < kMaxLogConversions) conversions[(*count)++] = '*';
        ++j;
      }
      // The format ended inside a conversion, as in "50%".
      if (j >= n) return kAdsErrorInvalidParameter;
      bool ll = false;
      if (format[j] == 'l' && j + 1 < n) {
        ++j;
        if (format[j] == 'l' && j + 1 < n) {
          ++j;
          ll = true;
        }
      }
      const char c = format[j];
      // Continues behind the conversion character, so the second '%' of "%%" does not start
      // another conversion.
      i = j;
      if (c != '%') {
        if (std::strchr("*EGPQacdefgopqs", c)) {
          if (ll) return kAdsErrorInvalidParameter;
          if (*count < kMaxLogConversions) conversions[(*count)++] = c;
        } else if (std::strchr("Xiux", c)) {
          if (*count < kMaxLogConversions) conversions[(*count)++] = ll ? 'L' : c;
        } else {
          return kAdsErrorInvalidParameter;
        }
      }
    }
    // Stops at 17 conversions, leaving the rest of the format unchecked. The builder has room for
    // 16 type marks and the format takes the first, so such a list fails in AddArguments.
    if (*count > 16) return kAdsOk;
  }
  return kAdsOk;
}

AdsLogBuilder::AdsLogBuilder(AdsLogRecord& record) : record_(record) {}

bool AdsLogBuilder::Fits(uint32_t bytes, uint32_t typeRoom) const {
  // The sum is taken in 64 bits so it cannot wrap. Entries may reach position 302 at most, which
  // leaves room for the extra byte RecordLength counts.
  if (uint64_t{position_} + bytes >= AdsLogRecord::kEnd) return false;
  // The strict comparison keeps one byte of types_ for the terminating NUL.
  return typesLength_ + typeRoom < sizeof types_;
}

// Does no checking, so Fits must have succeeded first. The byte count is read back from the
// record, which must therefore start out zeroed.
void AdsLogBuilder::Put(const void* data, uint32_t bytes, const char* mark) {
  std::memcpy(record_.bytes + position_, data, bytes);
  position_ += bytes;
  uint32_t argumentBytes;
  std::memcpy(&argumentBytes, record_.bytes + kArgumentBytesAt, 4);
  argumentBytes += bytes;
  std::memcpy(record_.bytes + kArgumentBytesAt, &argumentBytes, 4);
  std::memcpy(types_ + typesLength_, mark, 2);
  typesLength_ += 2;
  types_[typesLength_] = '\0';
}

uint32_t AdsLogBuilder::AddString(const char* text) {
  if (!text) return kAdsErrorInvalidParameter;
  const size_t bytes = std::strlen(text) + 1;
  // The length is checked before the cast, so a huge one cannot be truncated into one that fits.
  if (bytes > AdsLogRecord::kBytes || !Fits(static_cast<uint32_t>(bytes), 2)) return kAdsErrorOutOfMemory;
  Put(text, static_cast<uint32_t>(bytes), "%s");
  return kAdsOk;
}

uint32_t AdsLogBuilder::AddValue32(uint32_t value) {
  if (!Fits(4, 2)) return kAdsErrorOutOfMemory;
  Put(&value, 4, "%d");
  return kAdsOk;
}

uint32_t AdsLogBuilder::AddDouble(double value) {
  if (!Fits(8, 2)) return kAdsErrorOutOfMemory;
  Put(&value, 8, "%f");
  return kAdsOk;
}

uint32_t AdsLogBuilder::AddPointer(uint64_t value) {
  if (!Fits(8, 4)) return kAdsErrorOutOfMemory;
  Put(&value, 8, "%p");
  return kAdsOk;
}

uint32_t AdsLogBuilder::AddBlob(uint64_t value) {
  if (!Fits(9, 2)) return kAdsErrorOutOfMemory;
  uint8_t entry[9];
  // The entry carries its own length: one byte holding 8, then the 8 value bytes.
  entry[0] = 8;
  std::memcpy(entry + 1, &value, 8);
  Put(entry, 9, "%q");
  return kAdsOk;
}

uint32_t FormatV(AdsLogMessage* log, uint32_t level, const char* format, va_list args) {
  if (!format || std::strlen(format) > kMaxFormatLength) return kAdsErrorInvalidParameter;
  AdsLogRecord record;
  std::memset(record.bytes, 0, sizeof record.bytes);
  const uint32_t storedLevel = level & ~kLevelClearedBit;
  std::memcpy(record.bytes + kLevelAt, &storedLevel, 4);
  AdsLogBuilder builder(record);
  // With its NUL the format may take 254 bytes, so one of 254 to 256 characters passes the check
  // above but fails here.
  if (builder.AddString(format) != kAdsOk) return kAdsErrorOutOfMemory;
  char conversions[kMaxLogConversions];
  uint32_t count = 0;
  uint32_t r = ParseLogFormat(format, conversions, &count);
  if (r != kAdsOk) return r;
  va_list copy;
  // Reads from a copy, so the caller's args stay where they were.
  va_copy(copy, args);
  r = AddArguments(builder, conversions, count, copy);
  va_end(copy);
  if (r != kAdsOk) return r;
  return log ? log->Emit(record) : kAdsErrorNotSupported;
}

uint32_t Format(AdsLogMessage* log, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const uint32_t r = FormatV(log, level, format, args);
  va_end(args);
  return r;
}

bool SetDeviceName(AdsLogRecord& record, const char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  if (length > kDeviceNameBytes) return false;
  // Clears the whole field first, so no tail of a longer earlier name remains; a null or empty
  // name just clears it.
  std::memset(record.bytes + kDeviceNameAt, 0, kDeviceNameBytes);
  if (length) std::memcpy(record.bytes + kDeviceNameAt, name, length);
  return true;
}

// The field starts at offset 4, so the 8 bytes are copied instead of written through a possibly
// misaligned pointer.
void SetTimestamp(AdsLogRecord& record, uint64_t time) { std::memcpy(record.bytes + kTimeAt, &time, 8); }

uint32_t RecordLength(const AdsLogRecord& record) {
  uint32_t argumentBytes;
  std::memcpy(&argumentBytes, record.bytes + kArgumentBytesAt, 4);
  // For "x=%d" the format takes 5 bytes and the value 4, giving 48 + 9 + 1 = 58.
  return AdsLogRecord::kEntriesStart + argumentBytes + 1;
}

}  // namespace QbIoKyr
