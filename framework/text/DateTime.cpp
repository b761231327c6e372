/*
 * Turns date and time texts into counts from 1601, 1970 or 2000, and such counts back into text.
 * The parsers share ScanDateTime, pass its fields to CalendarToTicks and, where needed, move the
 * 1601-based ticks to their own epoch; Parse100Ns and ParseNs2000 also add what ParseSuffix makes
 * of the fraction and the offset. The formatters bring their count to ticks since 1601 and leave
 * the rest to WriteText, which splits it with TicksToCalendar. Nothing but constant tables is
 * shared between calls.
 */
#include "framework/text/DateTime.h"

#include <cstddef>
#include <cstdint>

#include "framework/text/Format.h"
#include "framework/text/Scan.h"

namespace QbIoKyr {
namespace DateTime {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kNs1601To2000 = kTicks1601To2000 * 100;
constexpr uint32_t kSecondsBufferSize = 24;
// Nineteen characters of date and time, the point, nine digits and the NUL make 30.
constexpr uint32_t kFractionBufferSize = 32;
constexpr char kDateTimeFormat[] = "%04d-%02d-%02dT%02d:%02d:%02d";

// The calendar is computed, not walked: the years of a 100-ns count reach
// beyond 60000, and a month number read from a text up to 65535.
constexpr uint64_t kDaysPer400Years = 146097;
constexpr uint64_t kDaysPer100Years = 36524;  // the last century of the 400 has one more
constexpr uint64_t kDaysPer4Years = 1461;     // the last one of the 100 has one fewer
constexpr uint64_t kDaysPerYear = 365;

// Days before each month: [leap][month - 1], and the whole year at [12].
constexpr uint32_t kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Leap years in 1..year.
uint64_t LeapYearsUpTo(uint64_t year) { return year / 4 - year / 100 + year / 400; }

// Days from 1601-01-01 to January 1 of the year; 0 up to 1601.
uint64_t DaysBeforeYear(uint32_t year) {
  if (year <= 1601) return 0;
  // For 1605 this is 4 * 365 plus the one leap year 1604, so 1461.
  return (year - 1601) * kDaysPerYear + LeapYearsUpTo(year - 1) - LeapYearsUpTo(1600);
}

// Days of the months before `month` (a month above 12 counts 30 days).
uint64_t DaysBeforeMonth(uint32_t month, uint32_t year) {
  if (month <= 1) return 0;
  const uint32_t before = month - 1;
  const uint32_t* table = kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0];
  // Month 13 lands here with the whole year's length, which makes it January of the next year;
  // month 14 of a common year gives 365 + 30 = 395.
  if (before <= 12) return table[before];
  return table[12] + uint64_t(before - 12) * 30;
}

struct YearAndDay {
  uint32_t year;
  uint32_t dayOfYear;  // from 0
};

// 1601 begins a 400-year cycle; within it every fourth year is a leap year
// but the last of each century, except the last century's.
YearAndDay YearOfDay(uint64_t days) {
  const uint64_t cycles = days / kDaysPer400Years;
  uint64_t rest = days % kDaysPer400Years;
  uint64_t centuries = rest / kDaysPer100Years;
  // The longer last century would otherwise spill over. Day 146096 divides to 4 and is held at 3,
  // leaving 36524; that gives 24 groups of four years and a rest of 1460, whose 4 is again held at
  // 3. The result is 1601 + 300 + 96 + 3 = 2000 with day 365, December 31.
  if (centuries > 3) centuries = 3;
  rest -= centuries * kDaysPer100Years;
  const uint64_t quads = rest / kDaysPer4Years;
  rest -= quads * kDaysPer4Years;
  uint64_t years = rest / kDaysPerYear;
  if (years > 3) years = 3;
  rest -= years * kDaysPerYear;
  return YearAndDay{static_cast<uint32_t>(1601 + cycles * 400 + centuries * 100 + quads * 4 + years),
                    static_cast<uint32_t>(rest)};
}

int32_t FloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  // C++ division rounds toward zero, so a quotient with a remainder and mixed signs is lowered by
  // one: -1 / 4 gives -1, not 0.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct ScannedText {
  int32_t fields;
  CalendarTime calendar;
  char suffix[24];
};

// All parsers read the same fields; the numbers go unchecked into the
// 16-bit calendar fields.
ScannedText ScanDateTime(const char* text, bool withSuffix) {
  // The millisecond is not scanned and stays 0; a fraction of a second arrives in the suffix
  // instead.
  ScannedText scanned{};
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  scanned.fields = withSuffix ? ScanFormatted(text, "%d-%d-%dT%d:%d:%d%23s", &year, &month, &day, &hour,
                                              &minute, &second, scanned.suffix)
                              : ScanFormatted(text, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour,
                                              &minute, &second);
  scanned.calendar.year = static_cast<uint16_t>(year);
  scanned.calendar.month = static_cast<uint16_t>(month);
  scanned.calendar.day = static_cast<uint16_t>(day);
  scanned.calendar.hour = static_cast<uint16_t>(hour);
  scanned.calendar.minute = static_cast<uint16_t>(minute);
  scanned.calendar.second = static_cast<uint16_t>(second);
  return scanned;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the date and time and, when `remainder` is not 0, '.' and its
// `digits` digits without trailing zeros. The fraction is written as
// remainder + 10^digits and the leading '1' becomes the point.
bool WriteText(uint64_t ticks, uint32_t remainder, uint32_t digits, char* buffer, uint32_t size) {
  CalendarTime c;
  TicksToCalendar(ticks, c);
  int32_t length = FormatBounded(buffer, size, kDateTimeFormat, c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (length < 0 || static_cast<uint32_t>(length) >= size) {
    return false;
  }
  if (remainder == 0) {
    return true;
  }
  // With nine digits the sum of scale and remainder stays below 2,000,000,000, which fits 32 bits.
  uint32_t scale = 1;
  for (uint32_t i = 0; i < digits; ++i) {
    scale *= 10;
  }
  char* fraction = buffer + length;
  // The added scale keeps leading zeros: a remainder of 50 with 7 digits is written as "10000050"
  // and ends as ".00005".
  int32_t written = FormatBounded(fraction, size - static_cast<uint32_t>(length), "%lu", remainder + scale);
  if (written < 0 || static_cast<uint32_t>(length + written) >= size) {
    return false;
  }
  fraction[0] = '.';
  int32_t end = written;
  // The remainder is not 0 here, so the loop meets a nonzero digit before it reaches the point.
  while (end > 1 && fraction[end - 1] == '0') {
    --end;
  }
  fraction[end] = '\0';
  return true;
}

}  // namespace

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void TicksToCalendar(uint64_t ticks, CalendarTime& out) {
  const uint64_t secondOfDay = (ticks / kTicksPerSecond) % 86400;
  out.hour = static_cast<uint16_t>(secondOfDay / 3600);
  out.minute = static_cast<uint16_t>((secondOfDay % 3600) / 60);
  out.second = static_cast<uint16_t>(secondOfDay % 60);
  out.millisecond = static_cast<uint16_t>((ticks % kTicksPerSecond) / 10000);

  const YearAndDay date = YearOfDay(ticks / kTicksPerDay);
  const uint32_t year = date.year;
  const uint32_t* before = kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0];
  // Day 59 of a common year passes 31 and 59 and stops at 90: March 1. In a leap year it stops at
  // 60 and is February 29. The entry at [12] is the year's length, above any day of the year, so
  // the month ends at 12 at the latest.
  uint32_t month = 1;
  while (date.dayOfYear >= before[month]) ++month;
  const uint32_t days = date.dayOfYear - before[month - 1];
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint16_t>(month);
  out.day = static_cast<uint16_t>(days + 1);
  out.dayOfWeek = static_cast<uint16_t>(DayOfWeek(static_cast<int32_t>(days), static_cast<int32_t>(month),
                                                  static_cast<int32_t>(year)));
}

void TicksToCalendar(TickPair ticks, CalendarTime& out) {
  TicksToCalendar((static_cast<uint64_t>(ticks.high) << 32) | ticks.low, out);
}

void CalendarToTicks(const CalendarTime& in, uint64_t& ticks) {
  // Unsigned arithmetic wraps, so day 0 counts as the day before day 1.
  uint64_t t = static_cast<uint64_t>(in.day) - 1;
  t = t * 24 + in.hour;
  t = t * 60 + in.minute;
  t = t * 60 + in.second;
  t = t * 1000 + in.millisecond;
  t *= 10000;

  // Fields out of range carry over instead of failing: hour 24 gives the next midnight, and
  // February 31 of a common year gives March 3.
  const uint64_t days = DaysBeforeMonth(in.month, in.year) + DaysBeforeYear(in.year);
  ticks = t + days * kTicksPerDay;
}

// Zeller's congruence, which counts January and February as months 13 and 14 of the year before so
// that the leap day falls at the year's end. The answer is 0 for Sunday. For January 1, 2000
// (dayIndex 0) the sum is 1 + 36 + 1999 + 499 - 19 + 4 = 2520, a multiple of 7, so Saturday,
// answered as 6.
int32_t DayOfWeek(int32_t dayIndex, int32_t month, int32_t year) {
  if (month < 3) {
    month += 12;
    year -= 1;
  }
  const int32_t h = ((dayIndex + 1) + FloorDiv(13 * (month + 1), 5) + year + FloorDiv(year, 4) -
                     FloorDiv(year, 100) + FloorDiv(year, 400));
  // The second modulo lifts a negative remainder into 0 to 6.
  const int32_t saturdayBased = ((h % 7) + 7) % 7;
  return (saturdayBased + 6) % 7;
}

bool IsValidSuffix(const char* suffix) {
  if (suffix == nullptr) {
    return false;
  }
  const char* p = suffix;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p;
  }
  if (*p == '\0') {
    return true;
  }
  if (*p == 'Z') {
    return p[1] == '\0';
  }
  if (*p != '+' && *p != '-') {
    return false;
  }
  ++p;
  // The test of p[0] comes first and fails on the NUL, so a suffix that ends after its sign is not
  // read beyond its end.
  if (!IsDigit(p[0]) || !IsDigit(p[1])) {
    return false;
  }
  p += 2;
  if (*p == '\0') {
    return true;
  }
  if (*p == '.') {
    ++p;
  }
  return IsDigit(p[0]) && IsDigit(p[1]) && p[2] == '\0';
}

// Answers the fraction plus the offset correction, in units of unitsPerSecond. Reading stops
// quietly at the first character that does not fit, keeping what was added so far; a 'Z' adds
// nothing.
int64_t ParseSuffix(const char* suffix, uint64_t unitsPerSecond) {
  if (suffix == nullptr) {
    return 0;
  }
  const char* p = suffix;
  int64_t amount = 0;
  if (*p == '.') {
    ++p;
    // Each digit is worth a tenth of the one before; digits beyond the
    // resolution are worth nothing.
    uint64_t place = unitsPerSecond;
    for (; IsDigit(*p); ++p) {
      // With 10,000,000 units the first digit is worth 1,000,000, the seventh 1 and the eighth 0.
      place /= 10;
      amount += static_cast<int64_t>(static_cast<uint64_t>(*p - '0') * place);
    }
  }
  if (*p != '+' && *p != '-') {
    return amount;
  }
  // A local time ahead of UTC is later than the UTC time it stands for, so '+' subtracts: "+0130"
  // takes off 3600 + 3 * 600 = 5400 seconds.
  const int64_t sign = *p == '+' ? -1 : 1;
  ++p;
  constexpr int64_t kPlaceSeconds[] = {36000, 3600, 600, 60};
  for (size_t k = 0; k < 4; ++k) {
    if (k == 2 && *p == '.') {
      ++p;
    }
    if (!IsDigit(*p)) {
      break;
    }
    amount += sign * (*p - '0') * kPlaceSeconds[k] * static_cast<int64_t>(unitsPerSecond);
    ++p;
  }
  return amount;
}

int64_t ParseSeconds1970(const char* text) {
  const ScannedText scanned = ScanDateTime(text, false);
  // Five fields reach to the minute, so the seconds may be missing. The 0 for an unreadable text
  // looks the same as the epoch itself; IsValidIso8601 tells the two apart.
  if (scanned.fields < 5) {
    return 0;
  }
  uint64_t ticks = 0;
  CalendarToTicks(scanned.calendar, ticks);
  // The cast comes before the division, so a time before 1970 gives a negative number of seconds.
  return static_cast<int64_t>(ticks - kTicks1601To1970) / static_cast<int64_t>(kTicksPerSecond);
}

uint64_t ParseNs2000(const char* text) {
  const ScannedText scanned = ScanDateTime(text, true);
  if (scanned.fields < 5) {
    return 0;
  }
  uint64_t ticks = 0;
  CalendarToTicks(scanned.calendar, ticks);
  // The arithmetic is modulo 2^64, so a time before 2000 becomes the bit pattern of a negative
  // count, which FormatNs2000 takes as signed.
  uint64_t ns = ticks * 100 - kNs1601To2000;
  if (scanned.fields == 7) {
    // ParseSuffix may answer a negative amount; cast to unsigned and added, it still subtracts.
    ns += static_cast<uint64_t>(ParseSuffix(scanned.suffix, kNsPerSecond));
  }
  return ns;
}

uint64_t Parse100Ns(const char* text) {
  const ScannedText scanned = ScanDateTime(text, true);
  if (scanned.fields < 5) {
    return 0;
  }
  uint64_t ticks = 0;
  CalendarToTicks(scanned.calendar, ticks);
  if (scanned.fields == 7) {
    ticks += static_cast<uint64_t>(ParseSuffix(scanned.suffix, kTicksPerSecond));
  }
  return ticks;
}

bool IsValidIso8601(const char* text) {
  const ScannedText scanned = ScanDateTime(text, true);
  if (scanned.fields < 5) {
    return false;
  }
  // Judges the form only, not the ranges of the numbers. Without a suffix there is nothing more to
  // test.
  return scanned.fields < 7 || IsValidSuffix(scanned.suffix);
}

bool FormatSeconds1970(uint32_t seconds, char* buffer, uint32_t size) {
  if (buffer == nullptr || size < kSecondsBufferSize) {
    return false;
  }
  return WriteText((seconds + kTicks1601To1970 / kTicksPerSecond) * kTicksPerSecond, 0, 0, buffer, size);
}

bool FormatNs2000(int64_t nanoseconds, char* buffer, uint32_t size) {
  if (buffer == nullptr || size < kFractionBufferSize) {
    return false;
  }
  // Whole seconds rounded down, so that a time before 2000 shows its
  // earlier second and a positive fraction.
  const int64_t perSecond = static_cast<int64_t>(kNsPerSecond);
  int64_t seconds = nanoseconds / perSecond;
  int64_t remainder = nanoseconds % perSecond;
  // For -1 the division gives 0 seconds and a remainder of -1; this makes it second -1 with
  // 999999999, shown as 1999-12-31T23:59:59.999999999.
  if (remainder < 0) {
    remainder += perSecond;
    seconds -= 1;
  }
  const uint64_t ticks = kTicks1601To2000 + static_cast<uint64_t>(seconds * static_cast<int64_t>(kTicksPerSecond) +
                                                                  remainder / 100);
  // The ticks lose the last two digits of the nanoseconds, so the fraction is passed separately
  // from the full remainder.
  return WriteText(ticks, static_cast<uint32_t>(remainder), 9, buffer, size);
}

bool Format100Ns1601(int64_t ticks, char* buffer, uint32_t size) {
  // The calendar starts at 1601, so a negative count has no text and is refused.
  if (buffer == nullptr || size < kFractionBufferSize || ticks < 0) {
    return false;
  }
  const uint64_t t = static_cast<uint64_t>(ticks);
  return WriteText(t, static_cast<uint32_t>(t % kTicksPerSecond), 7, buffer, size);
}

}  // namespace DateTime
}  // namespace QbIoKyr
