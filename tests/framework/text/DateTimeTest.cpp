/*
 * Checks the conversions between 100-nanosecond ticks counted from 1601, calendar fields and ISO
 * 8601 texts. The calendar has two references: CheckTicks compares it with std::chrono, and the
 * stepping namespace recomputes it by walking over years and months. The text tests run the
 * parsers and the suffix rules over tables, then format values and parse them back. Calendar and
 * TicksOf build inputs, and DateText turns the fields into one string, so that a mismatch shows
 * the whole date.
 */
#include "framework/text/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace QbIoKyr {
namespace {

using namespace DateTime;

// Moves a day count from 1601 to the 1970 epoch that std::chrono::sys_days uses.
constexpr int64_t kDays1601To1970 = 134774;

// The day of the week sits between month and day in the aggregate and stays 0 here. Fields are not
// range-checked, so tests can pass month 13 or day 0 on purpose.
CalendarTime Calendar(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                      uint16_t second = 0, uint16_t millisecond = 0) {
  return CalendarTime{year, month, 0, day, hour, minute, second, millisecond};
}

uint64_t TicksOf(const CalendarTime& c) {
  uint64_t ticks = 0;
  CalendarToTicks(c, ticks);
  return ticks;
}

std::string DateText(const CalendarTime& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u dow %u", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.millisecond, c.dayOfWeek);
  return text;
}

// Checks one tick count against the standard library's civil calendar and
// converts it back; answers false after reporting a mismatch.
bool CheckTicks(uint64_t ticks) {
  CalendarTime c;
  TicksToCalendar(ticks, c);
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  const uint64_t secondOfDay = (ticks / kTicksPerSecond) % 86400;
  // Calendar fields stop at milliseconds, which are 10000 ticks, so the way back can only give the
  // count rounded down to a whole millisecond.
  bool ok = c.hour == secondOfDay / 3600 && c.minute == secondOfDay % 3600 / 60 && c.second == secondOfDay % 60 &&
            c.millisecond == ticks % kTicksPerSecond / 10000 && TicksOf(c) == ticks - ticks % 10000;
  // 11000000 days are about 30100 years, which ends near year 31700. Later counts are checked only
  // for their time of day and the way back.
  if (days < 11000000) {  // the standard library's years end at 32767
    const std::chrono::sys_days date{std::chrono::days{days - kDays1601To1970}};
    const std::chrono::year_month_day ymd{date};
    ok = ok && c.year == static_cast<int>(ymd.year()) && c.month == static_cast<unsigned>(ymd.month()) &&
         c.day == static_cast<unsigned>(ymd.day()) && c.dayOfWeek == std::chrono::weekday{date}.c_encoding();
  }
  if (!ok) {
    ADD_FAILURE() << "ticks " << ticks << " give " << DateText(c) << ", back " << TicksOf(c);
  }
  return ok;
}

TEST(DateTimeTest, CalendarConversionRoundTripsOverTheWholeRange) {
  // Every day from 1601 to past 2100, at a time of day that varies.
  const uint64_t everyDayUntil = 182700;
  for (uint64_t day = 0; day < everyDayUntil; ++day) {
    // The second of the day is scattered by the multiplier, and the part below one second is the
    // day number itself, so the sum stays under one day and never spills into the next. The
    // assertion ends the test at the first bad day instead of reporting thousands.
    const uint64_t timeOfDay = (day * 7919 % 86400) * kTicksPerSecond + day % 10000000;
    ASSERT_TRUE(CheckTicks(day * kTicksPerDay + timeOfDay));
  }
  // Then in large steps up to the last tick a u64 holds.
  for (uint64_t ticks = everyDayUntil * kTicksPerDay; ticks < UINT64_MAX - 3000 * kTicksPerDay;
       ticks += 27183 * kTicksPerDay + 31415926535) {
    ASSERT_TRUE(CheckTicks(ticks));
  }
  EXPECT_TRUE(CheckTicks(UINT64_MAX));
}

TEST(DateTimeTest, EpochsAndTheirDaysOfWeek) {
  CalendarTime c;
  TicksToCalendar(0, c);
  EXPECT_EQ(DateText(c), "1601-01-01T00:00:00.000 dow 1");
  TicksToCalendar(kTicks1601To2000, c);
  EXPECT_EQ(DateText(c), "2000-01-01T00:00:00.000 dow 6");
  // One tick before 2000 shows that fields are cut, not rounded: 9999999 ticks into the second
  // give 999 milliseconds.
  TicksToCalendar(kTicks1601To2000 - 1, c);
  EXPECT_EQ(DateText(c), "1999-12-31T23:59:59.999 dow 5");
  TicksToCalendar(kTicks1601To1970, c);
  EXPECT_EQ(DateText(c), "1970-01-01T00:00:00.000 dow 4");

  // The two-halves form of the system time.
  const uint64_t now = 133500000001234567;
  CalendarTime fromPair;
  // The low half comes first in the pair. Swapped halves would still compile and give a different
  // date.
  TicksToCalendar(TickPair{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)}, fromPair);
  TicksToCalendar(now, c);
  EXPECT_EQ(DateText(fromPair), DateText(c));

  // DayOfWeek takes a day index that starts at 0, while months start at 1, and Sunday is 0. Index
  // 28 in February 2024 is therefore the 29th, a Thursday, which gives 4.
  EXPECT_EQ(DayOfWeek(0, 1, 1601), 1);
  EXPECT_EQ(DayOfWeek(0, 1, 2000), 6);
  EXPECT_EQ(DayOfWeek(28, 2, 2024), 4);
  EXPECT_EQ(DayOfWeek(30, 12, 2023), 0);
}

TEST(DateTimeTest, LeapYears) {
  EXPECT_TRUE(IsLeapYear(1600));
  EXPECT_FALSE(IsLeapYear(1700));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_FALSE(IsLeapYear(2100));
}

TEST(DateTimeTest, OutOfRangeFieldsCarryIntoLargerUnits) {
  // Months past December count 30 days each: month 14 of 2023 is 365 + 30 days after January 1,
  // which is 2024-01-31. Month 0 counts as January, day 0 is the day before the first, and years
  // before 1601 add nothing.
  struct {
    CalendarTime in;
    CalendarTime expected;
  } const cases[] = {
      {Calendar(2024, 2, 29), Calendar(2024, 2, 29)},
      {Calendar(2023, 2, 29), Calendar(2023, 3, 1)},
      {Calendar(2024, 3, 0), Calendar(2024, 2, 29)},
      {Calendar(2023, 13, 1), Calendar(2024, 1, 1)},
      {Calendar(2023, 14, 1), Calendar(2024, 1, 31)},
      {Calendar(2023, 0, 5), Calendar(2023, 1, 5)},
      {Calendar(2023, 12, 31, 24, 0, 60), Calendar(2024, 1, 1, 0, 1, 0)},
      {Calendar(1999, 12, 31, 23, 59, 59, 1000), Calendar(2000, 1, 1)},
      {Calendar(1500, 1, 1), Calendar(1601, 1, 1)},
      {Calendar(2000, 12, 31), Calendar(2000, 12, 31)},
      {Calendar(2001, 1, 1), Calendar(2001, 1, 1)},
  };
  for (const auto& c : cases) {
    CalendarTime out;
    TicksToCalendar(TicksOf(c.in), out);
    // The expected rows come from Calendar, which leaves this field 0, while the conversion fills
    // it in.
    out.dayOfWeek = 0;
    EXPECT_EQ(DateText(out), DateText(c.expected)) << DateText(c.in);
  }
}

TEST(DateTimeTest, ParseSeconds1970) {
  // Seconds may be left out, but a date without a time gives 0. That is also the answer for null,
  // for empty text and for the epoch itself, so 0 does not tell failure from a real time.
  struct {
    const char* text;
    int64_t expected;
  } const cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"1970-01-02T00:00", 86400},
      {"1969-12-31T23:59:59", -1},
      {"1969-12-31T23:59:59.999Z", -1},  // no fraction or zone
      {"2024-01-01", 0},
      {"2024-1-5T3:4:5", 1704423845},
      {"2038-01-19T03:14:08", 2147483648},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSeconds1970(c.text), c.expected) << (c.text ? c.text : "null");
  }
}

TEST(DateTimeTest, ParseNs2000And100Ns) {
  // The zone offset is subtracted to reach UTC: 01:00 at +01 is midnight, and -00.45 adds 2700
  // seconds. Nanoseconds before 2000 wrap around in the unsigned result, hence the rows written as
  // 0 minus a value. Digits finer than the unit are dropped, so .12345678 gives 1234567 ticks.
  struct {
    const char* text;
    uint64_t ns2000;
    uint64_t ticks;
  } const cases[] = {
      {"2000-01-01T00:00:00.5Z", 500000000, kTicks1601To2000 + 5000000},
      {"2000-01-01T01:00:00+01", 0, kTicks1601To2000},
      {"2000-01-01T00:00:00-00.45", 2700000000000, kTicks1601To2000 + 27000000000},
      {"2000-01-01T00:00:00+0130", 0 - 5400 * 1000000000ull, kTicks1601To2000 - 54000000000},
      {"2000-01-01T00:00:00.12345678", 123456780, 125911584001234567},
      {"2000-01-01T00:00:00.1234567891", 123456789, 125911584001234567},
      {"2000-01-01T00:00 Z", 0, kTicks1601To2000},
      // The zone reading keeps what it read up to the first place without a digit.
      {"2000-01-01T00:00:00+01x", 0 - 3600 * 1000000000ull, kTicks1601To2000 - 36000000000},
      {"1999-12-31T23:59:59", 0 - 1000000000ull, kTicks1601To2000 - kTicksPerSecond},
      {"1601-01-01T00:00:00Z", 0 - 100 * kTicks1601To2000, 0},
      {"2024-05-01", 0, 0},
      {"not a time", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseNs2000(c.text), c.ns2000) << c.text;
    EXPECT_EQ(Parse100Ns(c.text), c.ticks) << c.text;
  }
}

TEST(DateTimeTest, SuffixGrammar) {
  // A suffix is an optional point with any number of digits, then nothing, Z, or a sign with two
  // hour digits. Two minute digits may follow, with or without a point before them; a colon is
  // refused.
  for (const char* valid : {"", ".", "Z", "+01", "+0130", "+01.30", ".5", ".123456789Z", ".5-02.00", "-23"}) {
    EXPECT_TRUE(IsValidSuffix(valid)) << valid;
  }
  for (const char* invalid : {"+01:30", "+1", "Zx", "+0130x", "+01.3", "+01.", "x", ".5x", "..5", "Z+01", "+"}) {
    EXPECT_FALSE(IsValidSuffix(invalid)) << invalid;
  }
  EXPECT_FALSE(IsValidSuffix(nullptr));

  // The second argument is the number of units in a second, and the result is what must be added
  // to the time. With 1 unit, .25 truncates to 0 and +0215 leaves -8100.
  EXPECT_EQ(ParseSuffix(".5", 1000000000), 500000000);
  EXPECT_EQ(ParseSuffix(".123456789123", 1000000000), 123456789);
  EXPECT_EQ(ParseSuffix("+01", 10000000), -36000000000);
  EXPECT_EQ(ParseSuffix("-00.45", 1000000000), 2700000000000);
  EXPECT_EQ(ParseSuffix(".25+0215", 1), -(2 * 3600 + 15 * 60));
  EXPECT_EQ(ParseSuffix("Z", 1000000000), 0);
}

TEST(DateTimeTest, IsValidIso8601) {
  // The time part and the upper-case T are required, though seconds are not. The validator refuses
  // trailing text such as "Zulu", where the parsers above accept a zone followed by a stray
  // character.
  for (const char* valid : {"2024-05-01T10:20", "2024-05-01T10:20:30Z", "2024-05-01T10:20:30.250+02.00",
                            "2024-05-01T10:20:30", "2024-5-1T1:2:3.", "2024-05-01T10:20:30 Z"}) {
    EXPECT_TRUE(IsValidIso8601(valid)) << valid;
  }
  for (const char* invalid : {"2024-05-01T10:20:30+02:00", "2024-05-01", "2024-05-01 10:20:30",
                              "2024-05-01t10:20:30", "2024-05-01T10:20:30Zulu", ""}) {
    EXPECT_FALSE(IsValidIso8601(invalid)) << invalid;
  }
  EXPECT_FALSE(IsValidIso8601(nullptr));
}

TEST(DateTimeTest, Formatters) {
  char text[40];
  // The smallest accepted sizes are fixed at 24 here and 32 for the other two formatters. They do
  // not depend on the text: this one needs only 20 bytes, yet 23 is refused below.
  EXPECT_TRUE(FormatSeconds1970(0, text, 24));
  EXPECT_STREQ(text, "1970-01-01T00:00:00");
  EXPECT_TRUE(FormatSeconds1970(0xFFFFFFFF, text, sizeof text));
  EXPECT_STREQ(text, "2106-02-07T06:28:15");

  struct {
    int64_t value;
    const char* ns2000;
    const char* ticks1601;
  } const cases[] = {
      {0, "2000-01-01T00:00:00", "1601-01-01T00:00:00"},
      {1, "2000-01-01T00:00:00.000000001", "1601-01-01T00:00:00.0000001"},
      {1000000000, "2000-01-01T00:00:01", "1601-01-01T00:01:40"},
      {1500000000, "2000-01-01T00:00:01.5", "1601-01-01T00:02:30"},
      {-1, "1999-12-31T23:59:59.999999999", nullptr},
      {-1500000000, "1999-12-31T23:59:58.5", nullptr},
      {125911584000000001, "2003-12-28T07:26:24.000000001", "2000-01-01T00:00:00.0000001"},
      {std::numeric_limits<int64_t>::max(), "2292-04-10T23:47:16.854775807", "30828-09-14T02:48:05.4775807"},
  };
  // The same number is read in both units: 1000000000 is one second in nanoseconds but 100 seconds
  // in ticks. Trailing zeros of the fraction are dropped. Negative values are dates before 2000
  // for the nanosecond form, while the tick form refuses them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_TRUE(FormatNs2000(c.value, text, 32));
    EXPECT_STREQ(text, c.ns2000);
    if (c.ticks1601 != nullptr) {
      EXPECT_TRUE(Format100Ns1601(c.value, text, 32));
      EXPECT_STREQ(text, c.ticks1601);
    } else {
      EXPECT_FALSE(Format100Ns1601(c.value, text, 32));
    }
  }

  // Too small a buffer: false and nothing written.
  std::memset(text, 'Z', sizeof text);
  EXPECT_FALSE(FormatSeconds1970(0, text, 23));
  EXPECT_FALSE(FormatNs2000(0, text, 31));
  EXPECT_FALSE(Format100Ns1601(0, text, 31));
  EXPECT_EQ(text[0], 'Z');
  EXPECT_FALSE(FormatSeconds1970(0, nullptr, 24));
  EXPECT_FALSE(FormatNs2000(0, nullptr, 32));
}

TEST(DateTimeTest, FormattedTextsParseBack) {
  char text[32];
  for (uint64_t ticks : {uint64_t{0}, kTicks1601To2000 + 1, uint64_t{133500000001234567}, uint64_t{999999999999999999}}) {
    ASSERT_TRUE(Format100Ns1601(static_cast<int64_t>(ticks), text, sizeof text));
    // Parse100Ns also answers 0 for text it cannot read, so for the zero count this check is what
    // shows that the text was well formed.
    EXPECT_TRUE(IsValidIso8601(text)) << text;
    EXPECT_EQ(Parse100Ns(text), ticks) << text;
  }
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{7265000000123}, int64_t{4000000000000000000}}) {
    ASSERT_TRUE(FormatNs2000(ns, text, sizeof text));
    EXPECT_EQ(ParseNs2000(text), static_cast<uint64_t>(ns)) << text;
  }
  for (uint32_t seconds : {0u, 86399u, 1704423845u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(FormatSeconds1970(seconds, text, sizeof text));
    EXPECT_EQ(static_cast<uint32_t>(ParseSeconds1970(text)), seconds) << text;
  }
}

// The calendar as it was first computed, one year and one month at a time,
// from 1601 (or from 2000 for later dates). The direct computation must give
// the same fields for every count and the same count for every calendar.
namespace stepping {

uint32_t DaysInYear(uint32_t year) { return IsLeapYear(year) ? 366 : 365; }

// Months outside 1 to 12 fall into the default of 31 days, so callers must handle them first, as
// MonthDays does.
uint32_t DaysInMonth(uint32_t month, uint32_t year) {
  switch (month) {
    case 2: return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

// The year, month and day index of a day count, walking from a known year.
void DateOfDays(uint64_t days, uint32_t year, uint32_t* yearOut, uint32_t* monthOut, uint64_t* dayOut) {
  while (days >= DaysInYear(year)) {
    days -= DaysInYear(year);
    ++year;
  }
  uint32_t month = 1;
  while (days >= DaysInMonth(month, year)) {
    days -= DaysInMonth(month, year);
    ++month;
  }
  *yearOut = year;
  *monthOut = month;
  *dayOut = days;
}

CalendarTime TicksToCalendar(uint64_t ticks) {
  CalendarTime out{};
  const uint64_t secondOfDay = (ticks / kTicksPerSecond) % 86400;
  out.hour = static_cast<uint16_t>(secondOfDay / 3600);
  out.minute = static_cast<uint16_t>((secondOfDay % 3600) / 60);
  out.second = static_cast<uint16_t>(secondOfDay % 60);
  out.millisecond = static_cast<uint16_t>((ticks % kTicksPerSecond) / 10000);
  uint64_t days = ticks / kTicksPerDay;
  uint32_t year = 1601;
  // This only shortens the walk. A count equal to the limit goes through the years from 1601 and
  // still arrives at 2000-01-01.
  if (days > kDays1601To2000) {
    year = 2000;
    days -= kDays1601To2000;
  }
  uint32_t month = 0;
  DateOfDays(days, year, &year, &month, &days);
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint16_t>(month);
  out.day = static_cast<uint16_t>(days + 1);
  out.dayOfWeek = static_cast<uint16_t>(
      DayOfWeek(static_cast<int32_t>(days), static_cast<int32_t>(month), static_cast<int32_t>(year)));
  return out;
}

// Days of the months before the month, and the ticks of the time of day.
uint64_t MonthDays(const CalendarTime& in) {
  uint64_t days = 0;
  for (uint32_t month = 1; month < in.month; ++month) days += month > 12 ? 30 : DaysInMonth(month, in.year);
  return days;
}

uint64_t TimeTicks(const CalendarTime& in) {
  // Day 0 wraps to the largest u64, which acts as minus one in the sums that follow. For
  // 2024-03-00 the 60 days of January and February then bring the total back to day index 59,
  // February 29.
  uint64_t t = static_cast<uint64_t>(in.day) - 1;
  t = t * 24 + in.hour;
  t = t * 60 + in.minute;
  t = t * 60 + in.second;
  t = t * 1000 + in.millisecond;
  return t * 10000;
}

uint64_t CalendarToTicks(const CalendarTime& in) {
  uint64_t t = TimeTicks(in);
  uint64_t days = MonthDays(in);
  // The year 2000 itself takes the other branch and sums 1601 to 1999, which is the same distance
  // as the constant. Years up to 1601 run no loop turn at all.
  if (in.year >= 2001) {
    for (uint32_t year = 2000; year < in.year; ++year) days += DaysInYear(year);
    t += kTicks1601To2000;
  } else {
    for (uint32_t year = 1601; year < in.year; ++year) days += DaysInYear(year);
  }
  return t + days * kTicksPerDay;
}

// Compares the raw bytes, so the day of the week must match too.
bool SameCalendar(const CalendarTime& a, const CalendarTime& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace stepping

// Every year the 100-ns count reaches: its first and last day, a day in
// every month, and the year's start in the other direction. The stepping
// walks the years once, carrying the day count along.
TEST(DateTimeTest, DirectCalendarMatchesTheSteppingOverEveryYear) {
  uint64_t yearStart = 0;  // days from 1601-01-01
  const uint64_t lastDay = UINT64_MAX / kTicksPerDay;
  // The step adds the length of the current year before moving to the next one; the other order
  // would shift every later start in which leap years differ.
  for (uint32_t year = 1601; yearStart <= lastDay; yearStart += stepping::DaysInYear(year), ++year) {
    const uint64_t length = stepping::DaysInYear(year);
    // Offsets 59 and 60 lie on both sides of the leap day: they are February 29 and March 1 in a
    // leap year, March 1 and 2 in others. The list ascends, so the first day past the range can
    // end the loop.
    for (uint64_t offset : {uint64_t(0), uint64_t(31), uint64_t(59), uint64_t(60), uint64_t(200), length - 1}) {
      const uint64_t day = yearStart + offset;
      if (day > lastDay) break;
      const uint64_t ticks = day * kTicksPerDay + (day * 7919 % 86400) * kTicksPerSecond + day % 10000000;
      CalendarTime direct;
      TicksToCalendar(ticks, direct);
      uint32_t y = 0, m = 0;
      uint64_t d = 0;
      stepping::DateOfDays(offset, year, &y, &m, &d);
      ASSERT_EQ(direct.year, static_cast<uint16_t>(y)) << ticks;
      ASSERT_EQ(direct.month, m) << ticks;
      ASSERT_EQ(direct.day, d + 1) << ticks;
      ASSERT_EQ(direct.dayOfWeek, DayOfWeek(int32_t(d), int32_t(m), int32_t(y))) << ticks;
    }
    if (year > 65535) continue;
    // The other direction, with the year's days summed by the stepping.
    const bool everyMonth = year % 997 == 0;  // months far beyond 12 in some years
    for (uint16_t month : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(12), uint16_t(13),
                           uint16_t(everyMonth ? 65535 : 40)}) {
      const CalendarTime in = Calendar(uint16_t(year), month, 17, 5, 6, 7, 8);
      // The running yearStart replaces the year loop of stepping::CalendarToTicks, which would
      // otherwise start again from 1601 or 2000 for every calendar.
      const uint64_t expected =
          stepping::TimeTicks(in) + (stepping::MonthDays(in) + yearStart) * kTicksPerDay;
      ASSERT_EQ(TicksOf(in), expected) << year << "-" << month;
    }
  }
}

// The literal stepping functions on scattered counts and on calendars with
// any field values, including days, hours and years beyond their ranges.
TEST(DateTimeTest, DirectCalendarMatchesTheSteppingOnScatteredValues) {
  // A fixed seed gives the same values on every run, so a failure can be repeated. It must not be
  // 0, because this shift-and-xor generator would then return only zeros.
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 400; ++i) {
    // The first four counts lie in the last days of the u64 range, which random values would
    // hardly hit.
    const uint64_t ticks = i < 4 ? UINT64_MAX - uint64_t(i) * kTicksPerDay : next();
    CalendarTime direct;
    TicksToCalendar(ticks, direct);
    const CalendarTime stepped = stepping::TicksToCalendar(ticks);
    ASSERT_TRUE(stepping::SameCalendar(direct, stepped)) << ticks << ": " << DateText(direct) << " vs " << DateText(stepped);
  }
  for (int i = 0; i < 400; ++i) {
    // Two random words fill all seven fields, 16 bits at a time. The latest years exceed what a
    // u64 of ticks can hold, and both computations must then wrap to the same count.
    const uint64_t a = next(), b = next();
    CalendarTime in = Calendar(uint16_t(a), uint16_t(a >> 16), uint16_t(a >> 32), uint16_t(a >> 48), uint16_t(b),
                               uint16_t(b >> 16), uint16_t(b >> 32));
    if (i % 4 == 1) in.year = uint16_t(1590 + b % 900);  // around 1601 and 2000
    // Random 16-bit months are nearly always far beyond 12, so a quarter of the rows is kept to 0
    // through 14.
    if (i % 4 == 2) in.month = uint16_t(b % 15);
    ASSERT_EQ(TicksOf(in), stepping::CalendarToTicks(in)) << DateText(in);
  }
}

}  // namespace
}  // namespace QbIoKyr
