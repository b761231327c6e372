// AdsLogMessage: the ADS server's diagnostics as log records for the
// runtime's logger (AMS port 100 of the server's own NetId). Format builds a
// record from a printf-style format and its arguments, each argument packed
// as a typed entry behind the format, and hands it to Emit.
//
// The record lives on the caller's stack for the duration of Format, so one
// AdsLogMessage may be used from several contexts at once. Nothing here
// allocates.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace QbIoKyr {

// The record as it is sent (little-endian):
//   0 u32 reserved, 4 u64 time stamp, 12 u64 reserved, 20 u32 argument bytes
//   (the format's included), 24 u32 level (bit 6 cleared), 28 16 bytes device
//   name (zero padded, not terminated at 16), 44 u32 reserved, 48 entries.
struct AdsLogRecord {
  static constexpr uint32_t kBytes = 304;
  static constexpr uint32_t kEntriesStart = 48;
  static constexpr uint32_t kEnd = kBytes - 1;  // entries end before this byte
  uint8_t bytes[kBytes];
};

// Log levels the server uses.
inline constexpr uint32_t kAdsLogProgress = 0x11;
inline constexpr uint32_t kAdsLogWarning = 0x12;
inline constexpr uint32_t kAdsLogError = 0x14;

class AdsLogMessage {
 public:
  virtual ~AdsLogMessage() = default;
  // Sends a finished record; the plain message has no sender: 0x701.
  virtual uint32_t Emit(AdsLogRecord& record);
  virtual const char* GetDeviceName();  // "Unknown Device"
};

// Builds a record of level (bit 6 cleared) and hands it to log's Emit.
// 0x70B for a null format, one of more than 256 characters or a conversion
// that is not taken; 0x70A when the format or an argument does not fit.
uint32_t Format(AdsLogMessage* log, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
uint32_t FormatV(AdsLogMessage* log, uint32_t level, const char* format, va_list args);

// The conversions of format, in order, as the argument entries take them:
// the conversion character, '*' for a star, 'L' for a 64-bit integer (ll).
// At most kMaxConversions are collected. 0 or 0x70B.
inline constexpr uint32_t kMaxLogConversions = 17;
uint32_t ParseLogFormat(const char* format, char conversions[kMaxLogConversions], uint32_t* count);

// False, and nothing changed, for a name of more than 16 characters.
bool SetDeviceName(AdsLogRecord& record, const char* name);
void SetTimestamp(AdsLogRecord& record, uint64_t time);
// Bytes written into the record (header and entries) plus one.
uint32_t RecordLength(const AdsLogRecord& record);

// The record being built: write position, entries and type text.
class AdsLogBuilder {
 public:
  explicit AdsLogBuilder(AdsLogRecord& record);
  // Each answers 0, or 0x70A when the entry does not fit (0x70B for a null
  // text).
  uint32_t AddString(const char* text);
  uint32_t AddValue32(uint32_t value);
  uint32_t AddDouble(double value);
  uint32_t AddPointer(uint64_t value);
  uint32_t AddBlob(uint64_t value);
  const char* TypeText() const { return types_; }

 private:
  bool Fits(uint32_t bytes, uint32_t typeRoom) const;
  void Put(const void* data, uint32_t bytes, const char* mark);

  AdsLogRecord& record_;
  uint32_t position_ = AdsLogRecord::kEntriesStart;
  char types_[33] = {};
  uint32_t typesLength_ = 0;
};

}  // namespace QbIoKyr
