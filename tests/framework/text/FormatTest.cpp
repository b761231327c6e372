#include "framework/text/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qb/AllocationCounter.h"

namespace QbIoKyr {
namespace {

// One row: the expected text, the format and the call with its arguments.
struct FormatCase {
  std::string expected;
  const char* format;
  std::function<int32_t(char*, uint64_t, const char*)> run;
};

template <typename... Args>
FormatCase Row(const char* expected, const char* format, Args... args) {
  return {expected, format,
          [=](char* buffer, uint64_t size, const char* f) { return FormatBounded(buffer, size, f, args...); }};
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

const std::vector<FormatCase>& Cases() {
  static const std::vector<FormatCase> cases = {
      // Integers: signs, prefixes, precision and padding.
      Row("-0042", "%05d", -42),
      Row("+0", "%+d", 0),
      Row(" 5|-5|+5", "% d|% d|%+ d", 5, -5, 5),
      Row("0", "%#x", 0),
      Row("0xff", "%#x", 255),
      Row("0XFF", "%#X", 255),
      Row("010", "%#o", 8),
      Row("deadbeef", "%x", 0xDEADBEEFu),
      Row("-005", "%.3d", -5),
      Row("0", "%.0d", 0),
      Row("00007", "%05.3d", 7),
      Row("  007", "%5.3d", 7),
      Row("42   |", "%-05d|", 42),
      Row("-2147483648", "%d", std::numeric_limits<int32_t>::min()),
      Row("4294967295", "%u", -1),
      Row("00001111", "%08x", 0x1111),
      // Lengths: "h" does nothing, "hh" narrows, "l" is 32 bits, "ll", "I"
      // and "z" are 64 bits.
      Row("70000", "%hd", 70000),
      Row("-56", "%hhd", 200),
      Row("44", "%hhu", 300),
      Row("-1", "%ld", int32_t{-1}),
      Row("4294967295", "%lu", uint32_t{0xFFFFFFFF}),
      Row("-9223372036854775808", "%lld", std::numeric_limits<int64_t>::min()),
      Row("1099511627776", "%Id", int64_t{1} << 40),
      Row("18446744073709551615", "%zu", std::numeric_limits<uint64_t>::max()),
      Row("1777777777777777777777", "%llo", std::numeric_limits<uint64_t>::max()),
      // "I64": the '6' is the conversion character, so no argument is taken.
      Row("<bad format character>4d 7", "%I64d %d", 7),
      // Pointers: 16 upper-case digits, no prefix.
      Row("0000000000001A2B", "%p", reinterpret_cast<void*>(0x1A2B)),
      Row("FFFFFFFFFFFFFFFF", "%p", reinterpret_cast<void*>(~uintptr_t{0})),
      // Characters and strings.
      Row("A", "%c", 'A' + 0x100),
      Row("  x|y  ", "%3c|%-3c", 'x', 'y'),
      Row("(null)", "%s", static_cast<const char*>(nullptr)),
      Row("(nu", "%.3s", static_cast<const char*>(nullptr)),
      Row("   ab", "%5.2s", "abc"),
      Row("abc  |", "%-5s|", "abc"),
      Row("000ab", "%05s", "ab"),
      Row("-00ab", "%05s", "-ab"),
      Row("abc", "%ls", "abc"),
      Row("abc", "%hs", "abc"),
      Row("wide", "%ws", u"wide"),
      Row("  wi", "%4.2ws", u"wide"),
      Row("(null)", "%ws", static_cast<const char16_t*>(nullptr)),
      // A UTF-16 character outside ASCII ends the whole output there.
      Row("xab", "x%wsy%d", u"ab\u00E9cd", 5),
      // Width and precision from arguments.
      Row("   42", "%*d", 5, 42),
      Row("7   |", "%*d|", -4, 7),
      Row("3.14", "%.*g", 3, 3.14159),
      Row("2.500000", "%.*f", -1, 2.5),
      // Everything else.
      Row("    %", "%5%"),
      Row("ab1", "a%nb%d", 1),
      Row("<bad format character>3", "%y%d", 3),
      Row("<bad format character><bad format character><bad format character>"
          "<bad format character><bad format character>",
          "%a%F%S%C%Q"),
      Row("abc<bad format character>", "abc%"),
      Row("<bad format character>", "%-5"),
      Row("1<bad format character>", "%lld%", int64_t{1}),
      // Fixed notation: truncation, and a rest of exactly one half rounds only
      // at precision 0 and then to even.
      Row("2.500000", "%f", 2.5),
      Row("2", "%.0f", 2.5),
      Row("4", "%.0f", 3.5),
      Row("3", "%.0f", 2.7),
      Row("0", "%.0f", 0.5),
      Row("0.12", "%.2f", 0.125),
      Row("0.2", "%.1f", 0.25),
      Row("1.0", "%.1f", 0.96),
      Row("0.50000000000000000", "%.20f", 0.5),
      Row("-0001.50", "%08.2f", -1.5),
      Row("1.500000", "% f", 1.5),
      Row("+1.500000", "%+f", 1.5),
      Row("  -1.5", "%6.1f", -1.5),
      Row("2147483647.000000", "%f", 2147483647.0),
      Row("2.147484e+09", "%f", 2147483648.0),
      Row("3.000000e+09", "%f", 3000000000.0),
      // Exponential notation.
      Row("0.000000e+00", "%e", 0.0),
      Row("1.234568e+04", "%e", 12345.678),
      Row("1.500000e+100", "%e", 1.5e100),
      Row("1.000000e+01", "%e", 9.9999999),
      Row(" 1.235e+03", "%10.3e", 1234.6),
      Row("2.5E-07", "%.1E", 2.5e-7),
      Row("4.940656e-324", "%e", std::numeric_limits<double>::denorm_min()),
      // Infinities and NaN; '+' adds nothing to them.
      Row("INF", "%E", kInf),
      Row("inf", "%+f", kInf),
      Row("-inf", "%f", -kInf),
      Row("nan", "%+f", kNan),
      Row("-nan", "%f", -kNan),
      Row("NAN", "%G", kNan),
      // General notation.
      Row("100000", "%g", 100000.0),
      Row("1e+06", "%g", 1000000.0),
      Row("0.0001", "%g", 0.0001),
      Row("1e-05", "%g", 0.00001),
      Row("0", "%g", 0.0),
      Row("3.14", "%.3g", 3.14159),
      Row("1.23457e+08", "%g", 123456789.0),
      Row("0.000123456", "%g", 0.000123456),
      Row("1e+100", "%g", 1e100),
      Row("1.5", "%#g", 1.5),
      Row("-2", "%g", -2.0),
      Row("3", "%.0g", 2.5),
      Row("1E-10", "%G", 1e-10),
      Row("1.797693e+308", "%.7g", std::numeric_limits<double>::max()),
      // Texts as the system formats them.
      Row("Obj_ProcessingUnit", "%s_ProcessingUnit", "Obj"),
      Row("4.0.98.0", "%i.%i.%i.%i", 4, 0, 98, 0),
      Row("2024-02-09T05:06:07", "%04d-%02d-%02dT%02d:%02d:%02d", 2024, 2, 9, 5, 6, 7),
  };
  return cases;
}

TEST(FormatTest, FormatsEveryRowOfTheTable) {
  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.format);
    char buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    const int32_t n = c.run(buffer, sizeof buffer, c.format);
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(n, static_cast<int32_t>(c.expected.size()));
    // Measuring gives the same length.
    EXPECT_EQ(c.run(nullptr, 0, c.format), n);
  }
}

TEST(FormatTest, BoundedStoresWhatFitsAndCountsTheWhole) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(FormatBounded(buffer, 5, "%s", "abcdefg"), 7);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], 'Z');

  // A padding run cut by the buffer.
  EXPECT_EQ(FormatBounded(buffer, 4, "%10d", 1), 10);
  EXPECT_STREQ(buffer, "   ");

  // Size 1 holds only the NUL.
  EXPECT_EQ(FormatBounded(buffer, 1, "abc"), 3);
  EXPECT_EQ(buffer[0], '\0');

  // Size 0 writes nothing, even with a buffer.
  buffer[0] = 'Z';
  EXPECT_EQ(FormatBounded(buffer, 0, "abc"), 3);
  EXPECT_EQ(buffer[0], 'Z');
  EXPECT_EQ(FormatBounded(nullptr, 0, "abcdefg"), 7);
}

TEST(FormatTest, NullArgumentsAnswerMinusOne) {
  char buffer[8] = "keep";
  EXPECT_EQ(FormatBounded(buffer, sizeof buffer, nullptr), -1);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(FormatBounded(nullptr, 5, "abc"), -1);
  EXPECT_EQ(FormatUnbounded(nullptr, "abc"), -1);
  EXPECT_EQ(FormatUnbounded(buffer, nullptr), -1);
  EXPECT_STREQ(buffer, "keep");
}

TEST(FormatTest, UnboundedWritesTheWholeText) {
  char buffer[64];
  EXPECT_EQ(FormatUnbounded(buffer, "%s=%05.1f", "x", 2.25), 7);
  EXPECT_STREQ(buffer, "x=002.2");
  EXPECT_EQ(FormatUnbounded(buffer, "a%wsb", u"\u00FF"), 1);
  EXPECT_STREQ(buffer, "a");
}

TEST(FormatTest, PrecisionLimitsHowFarAStringIsRead) {
  // Not terminated: only the precision may be read (AddressSanitizer checks).
  auto text = std::make_unique<char[]>(3);
  std::memcpy(text.get(), "abc", 3);
  char buffer[8];
  EXPECT_EQ(FormatBounded(buffer, sizeof buffer, "%.3s", text.get()), 3);
  EXPECT_STREQ(buffer, "abc");
}

TEST(FormatTest, HugeWidthsAreCountedWithoutWriting) {
  char buffer[4];
  EXPECT_EQ(FormatBounded(buffer, sizeof buffer, "%2147483647d", 1), 2147483647);
  EXPECT_STREQ(buffer, "   ");
  // More than an i32 can count.
  EXPECT_EQ(FormatBounded(buffer, sizeof buffer, "%2147483647d%d", 1, 2), -1);
  EXPECT_STREQ(buffer, "   ");
}

TEST(FormatTest, VaListFormIsReusableByTheCaller) {
  // The V forms copy the argument list, so the caller may format it twice.
  auto twice = [](char* a, char* b, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBoundedV(a, 16, format, args);
    FormatBoundedV(b, 16, format, args);
    va_end(args);
  };
  char first[16];
  char second[16];
  twice(first, second, "%d-%s", 12, "ab");
  EXPECT_STREQ(first, "12-ab");
  EXPECT_STREQ(second, "12-ab");
}

TEST(FormatTest, AllocatesNothing) {
  char buffer[128];
  qbstandin::AllocationScope scope;
  FormatBounded(buffer, sizeof buffer, "%s %u %f %g %e %p %ws", "text", 7u, 1.25, 1e-7, 3e300,
                static_cast<void*>(buffer), u"w");
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
}  // namespace QbIoKyr
