// Times as counts and as calendar texts. The runtime's system time counts
// 100-ns ticks since 1601-01-01 00:00:00 UTC; ADS values also count seconds
// since 1970-01-01 and nanoseconds since 2000-01-01. The calendar is
// Gregorian throughout. Texts have the form YYYY-MM-DDThh:mm:ss with an
// optional fraction and zone when read, and are UTC without a zone when
// written. Everything here is a pure function and may run in the real-time
// cycle.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct CalendarTime {
  uint16_t year;         // 1601 and later
  uint16_t month;        // 1-12
  uint16_t dayOfWeek;    // 0 Sunday to 6 Saturday
  uint16_t day;          // 1-31
  uint16_t hour;         // 0-23
  uint16_t minute;       // 0-59
  uint16_t second;       // 0-59
  uint16_t millisecond;  // 0-999
};
static_assert(sizeof(CalendarTime) == 16);

namespace DateTime {

inline constexpr uint64_t kTicksPerSecond = 10000000;
inline constexpr uint64_t kTicksPerDay = 864000000000;
inline constexpr uint64_t kTicks1601To1970 = 116444736000000000;
inline constexpr uint64_t kTicks1601To2000 = 125911584000000000;
inline constexpr uint64_t kDays1601To2000 = 145731;

// The system time as the runtime hands it over: two 32-bit halves.
struct TickPair {
  uint32_t low;
  uint32_t high;
};

bool IsLeapYear(uint32_t year);

void TicksToCalendar(uint64_t ticks, CalendarTime& out);
void TicksToCalendar(TickPair ticks, CalendarTime& out);

// Fields out of range carry into the larger units by plain arithmetic (day
// 0 is the day before day 1; a month above 12 counts 30 days); the day of
// week is ignored. Years before 1601 count as 1601.
void CalendarToTicks(const CalendarTime& in, uint64_t& ticks);

// Zeller's congruence for the day index counted from 0 (day of month - 1):
// 0 Sunday to 6 Saturday.
int32_t DayOfWeek(int32_t dayIndex, int32_t month, int32_t year);

// Seconds since 1970-01-01 (callers keep the low 32 bits); fraction and zone
// are not applied. 0 when the text is not a date-time.
int64_t ParseSeconds1970(const char* text);
// Nanoseconds since 2000-01-01, modulo 2^64 (times before 2000 wrap); 0
// when the text is not a date-time.
uint64_t ParseNs2000(const char* text);
// Ticks since 1601-01-01; 0 when the text is not a date-time.
uint64_t Parse100Ns(const char* text);

bool IsValidIso8601(const char* text);

// The suffix that may follow the seconds: an optional fraction ('.' and any
// digits), then the end, "Z" at the end, or '+'/'-' with two hour digits and
// optionally two minute digits, with or without one '.' between them.
bool IsValidSuffix(const char* suffix);
// The suffix as a signed amount of units (unitsPerSecond per second): the
// fraction to the resolution of the unit, minus the zone offset (a zone east
// of UTC moves the time back to UTC).
int64_t ParseSuffix(const char* suffix, uint64_t unitsPerSecond);

// Texts of the date and time. false (nothing written) when the buffer is
// null or smaller than 24 bytes (seconds form) or 32 bytes (the others).
// A fraction, when not 0, follows as '.' and its digits without trailing
// zeros. Nanoseconds before 2000 print the calendar time before 2000;
// negative ticks have no calendar time and give false.
bool FormatSeconds1970(uint32_t seconds, char* buffer, uint32_t size);
bool FormatNs2000(int64_t nanoseconds, char* buffer, uint32_t size);
bool Format100Ns1601(int64_t ticks, char* buffer, uint32_t size);

}  // namespace DateTime
}  // namespace QbIoKyr
