#include "framework/text/Scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace QbIoKyr {
namespace {

// Scans into up to six 32-bit targets (signed and unsigned conversions
// store the same 32 bits; %n stores its count there too).
struct IntegerScanCase {
  const char* text;
  const char* format;
  int32_t result;
  std::vector<int32_t> values;
};

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

const IntegerScanCase kIntegerCases[] = {
    {"2024-02-29T13:05:09", "%d-%d-%dT%d:%d:%d", 6, {2024, 2, 29, 13, 5, 9}},
    {"2024-1-5T3:4", "%d-%d-%dT%d:%d:%d", 5, {2024, 1, 5, 3, 4}},
    {"", "%d", -1, {}},
    {"   ", "%d", -1, {}},
    {"", "x%d", -1, {}},
    {"x", "%d", 0, {}},
    {"5", "%d-%d", 1, {5}},
    {"-1 4294967295", "%d %u", 2, {-1, -1}},
    {"99999999999", "%d", 1, {kMax}},
    {"-99999999999", "%d", 1, {kMin}},
    {"4294967296", "%u", 1, {-1}},
    {"-1", "%u", 1, {-1}},
    {"+42 -0", "%D %U", 2, {42, 0}},
    {"0x1F 017 15 -0X10", "%i %i %i %I", 4, {31, 15, 15, -16}},
    {"0x1f 1F", "%x %X", 2, {31, 31}},
    {"777 8", "%o %O", 1, {511}},
    // "0x" without a hex digit: only the '0' is used.
    {"0xg", "%x%n", 1, {0, 1}},
    // Widths: the field is at most the width, never more than 31 characters.
    {"12345", "%3d%d", 2, {123, 45}},
    {"1234567890123456789012345678901234", "%d%d", 2, {kMax, 234}},
    {"-5", "%1d", 0, {}},
    {"123", "%2Nd%d", 2, {12, 3}},
    // White space in the format skips any white space of the text; other
    // characters must match.
    {"1\t\n 2", "%d %d", 2, {1, 2}},
    {"1\r\v\f2", "%d\t%d", 2, {1, 2}},
    {"1\x01" "2", "%d\x01%d", 2, {1, 2}},
    {"1 2", "%d%d", 2, {1, 2}},
    {"1-2", "%d:%d", 1, {1}},
    {"STRING(80)", "STRING(%d)", 1, {80}},
    {"WSTRING(80)", "STRING(%d)", 0, {}},
    {"WSTRING(80)", "WSTRING(%d)", 1, {80}},
    // Suppressed fields are consumed but neither stored nor counted.
    {"7 8", "%*d %d", 1, {8}},
    {"%5", "%%%d", 1, {5}},
    {" %5", "%%%d", 0, {}},
    {"abc", "abc%n", 0, {3}},
    {"9", "%q%d", 0, {}},
    {"9", "%", 0, {}},
};

TEST(ScanTest, IntegerTable) {
  for (const IntegerScanCase& c : kIntegerCases) {
    SCOPED_TRACE(std::string("'") + c.text + "' with '" + c.format + "'");
    int32_t v[6] = {111, 111, 111, 111, 111, 111};
    EXPECT_EQ(ScanFormatted(c.text, c.format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), c.result);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(v[i], i < c.values.size() ? c.values[i] : 111) << "target " << i;
    }
  }
}

TEST(ScanTest, EachConversionStoresItsOwnSize) {
  struct {
    int16_t value;
    int16_t guard;
  } shortTarget = {0, 0x5555};
  int32_t word = 0;
  EXPECT_EQ(ScanFormatted("12 34", "%hd %d", &shortTarget.value, &word), 2);
  EXPECT_EQ(shortTarget.value, 12);
  EXPECT_EQ(shortTarget.guard, 0x5555);
  EXPECT_EQ(word, 34);

  // "h" converts in 32 bits and keeps the low 16.
  EXPECT_EQ(ScanFormatted("70000", "%hd", &shortTarget.value), 1);
  EXPECT_EQ(shortTarget.value, 4464);
  EXPECT_EQ(shortTarget.guard, 0x5555);

  int64_t wide = 0;
  uint64_t wideUnsigned = 0;
  EXPECT_EQ(ScanFormatted("123456789012 -9223372036854775809", "%lld %lld", &wide, &wide), 2);
  EXPECT_EQ(wide, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ScanFormatted("123456789012", "%lld", &wide), 1);
  EXPECT_EQ(wide, 123456789012);
  EXPECT_EQ(ScanFormatted("18446744073709551616", "%llu", &wideUnsigned), 1);
  EXPECT_EQ(wideUnsigned, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ScanFormatted("-1", "%llx", &wideUnsigned), 1);
  EXPECT_EQ(wideUnsigned, std::numeric_limits<uint64_t>::max());
  uint32_t narrow = 0;
  EXPECT_EQ(ScanFormatted("99999999999", "%lu", &narrow), 1);
  EXPECT_EQ(narrow, 0xFFFFFFFFu);
}

TEST(ScanTest, FloatingFields) {
  float f = 0;
  double d = 0;
  EXPECT_EQ(ScanFormatted("1.5", "%f", &f), 1);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(ScanFormatted(" -2.5e3", "%lf", &d), 1);
  EXPECT_EQ(d, -2500.0);
  EXPECT_EQ(ScanFormatted(".5 7.", "%lg %le", &d, &d), 2);
  EXPECT_EQ(d, 7.0);
  EXPECT_EQ(ScanFormatted("1.25E-2", "%lG", &d), 1);
  EXPECT_DOUBLE_EQ(d, 0.0125);
  EXPECT_EQ(ScanFormatted("-.75", "%lA", &d), 1);
  EXPECT_EQ(d, -0.75);

  // An exponent letter without digits stays in the text.
  char rest[8] = {};
  EXPECT_EQ(ScanFormatted("1e", "%lf%s", &d, rest), 2);
  EXPECT_EQ(d, 1.0);
  EXPECT_STREQ(rest, "e");

  // No infinity, NaN or hexadecimal forms; a lone sign or point converts nothing.
  EXPECT_EQ(ScanFormatted("inf", "%lf", &d), 0);
  EXPECT_EQ(ScanFormatted("-.", "%lf", &d), 0);
  d = 3;
  EXPECT_EQ(ScanFormatted("0x10", "%lf%s", &d, rest), 2);
  EXPECT_EQ(d, 0.0);
  EXPECT_STREQ(rest, "x10");

  // With "h" or "ll" the field is consumed and its pointer taken, but
  // nothing is stored or counted; the next conversion stores through its
  // own pointer.
  int32_t after = 0;
  f = 9;
  EXPECT_EQ(ScanFormatted("1.5 7", "%hf %d", &f, &after), 1);
  EXPECT_EQ(f, 9.0f);
  EXPECT_EQ(after, 7);
  d = 9;
  after = 0;
  EXPECT_EQ(ScanFormatted("-2e3 8", "%llf %d", &d, &after), 1);
  EXPECT_EQ(d, 9.0);
  EXPECT_EQ(after, 8);
  // Suppressed, they take no pointer.
  after = 0;
  EXPECT_EQ(ScanFormatted("1.5 2.5 6", "%*hf %*llf %d", &after), 1);
  EXPECT_EQ(after, 6);

  // The width limits the field.
  EXPECT_EQ(ScanFormatted("123.456", "%5lf%d", &d, &after), 2);
  EXPECT_DOUBLE_EQ(d, 123.4);
  EXPECT_EQ(after, 56);

  // Extreme texts stay finite where the value is.
  EXPECT_EQ(ScanFormatted("0e999", "%lf", &d), 1);
  EXPECT_EQ(d, 0.0);
  const std::string longFraction = "1." + std::string(400, '1');
  EXPECT_EQ(ScanFormatted(longFraction.c_str(), "%lf", &d), 1);
  EXPECT_DOUBLE_EQ(d, 1.0 + 1.0 / 9.0);
  const std::string longInteger = "1" + std::string(400, '0') + "e-400";
  EXPECT_EQ(ScanFormatted(longInteger.c_str(), "%lf", &d), 1);
  EXPECT_DOUBLE_EQ(d, 1.0);
  EXPECT_EQ(ScanFormatted("1e400", "%lf", &d), 1);
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  EXPECT_EQ(ScanFormatted("1e300", "%f", &f), 1);
  EXPECT_EQ(f, std::numeric_limits<float>::infinity());
  EXPECT_EQ(ScanFormatted("2e-310", "%lf", &d), 1);
  EXPECT_NEAR(d, 2e-310, 1e-322);
}

TEST(ScanTest, WordsCharactersAndSets) {
  char a[32];
  char b[32];
  EXPECT_EQ(ScanFormatted("  hello world", "%s%s", a, b), 2);
  EXPECT_STREQ(a, "hello");
  EXPECT_STREQ(b, "world");
  // Only space, tab and line feed end a word.
  EXPECT_EQ(ScanFormatted("a\rb c", "%s", a), 1);
  EXPECT_STREQ(a, "a\rb");
  EXPECT_EQ(ScanFormatted("abcdef", "%3s%s", a, b), 2);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "def");
  int32_t number = 0;
  EXPECT_EQ(ScanFormatted("5", "%d%s", &number, b), 1);

  std::memset(a, 'Z', sizeof a);
  EXPECT_EQ(ScanFormatted("abc", "%c%2c", a, b), 2);
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(a[1], 'Z');  // no NUL
  EXPECT_EQ(std::string(b, 2), "bc");
  EXPECT_EQ(ScanFormatted(" ab", "%3c", a), 1);
  EXPECT_EQ(std::string(a, 3), " ab");  // no white space skipped
  EXPECT_EQ(ScanFormatted("ab", "%3c", a), -1);

  EXPECT_EQ(ScanFormatted("abc123", "%[a-z]%d", a, &number), 2);
  EXPECT_STREQ(a, "abc");
  EXPECT_EQ(number, 123);
  EXPECT_EQ(ScanFormatted("foo,bar baz", "%[^,],%[^\\n]", a, b), 2);
  EXPECT_STREQ(a, "foo");
  EXPECT_STREQ(b, "bar baz");
  EXPECT_EQ(ScanFormatted("]]a^b", "%[]a]%[^]]", a, b), 2);
  EXPECT_STREQ(a, "]]a");
  EXPECT_STREQ(b, "^b");
  EXPECT_EQ(ScanFormatted("mzk-", "%[z-a]", a), 1);
  EXPECT_STREQ(a, "mzk");
  EXPECT_EQ(ScanFormatted("\t\\\r\nx", "%[\\t\\\\\\r\\n]", a), 1);
  EXPECT_STREQ(a, "\t\\\r\n");
  EXPECT_EQ(ScanFormatted("abcdef", "%2[a-z]", a), 1);
  EXPECT_STREQ(a, "ab");
  // An empty run ends the scan.
  EXPECT_EQ(ScanFormatted("abc", "%[0-9]%s", a, b), 0);
  EXPECT_STREQ(a, "");
  // A set without its ']' ends the scan.
  EXPECT_EQ(ScanFormatted("abc", "%[abc", a), 0);
}

TEST(ScanTest, NullTextOrFormat) {
  int32_t v = 0;
  EXPECT_EQ(ScanFormatted(nullptr, "%d", &v), -1);
  EXPECT_EQ(ScanFormatted("1", nullptr), -1);
}

TEST(CharClassTest, ClassBitsOfEachKindOfByte) {
  struct {
    int32_t c;
    int32_t mask;
    int32_t expected;
  } const cases[] = {
      {'a', 0x114, 0x010},
      {'Z', 0x110, 0x100},
      {'5', 0x114, 0x004},
      {'5', 0x3FF, 0x004 | 0x008 | 0x020 | 0x200},
      {'f', 0x3FF, 0x008 | 0x010 | 0x020 | 0x200},
      {'G', 0x3FF, 0x008 | 0x020 | 0x100},
      {'!', 0x3FF, 0x008 | 0x020 | 0x040},
      {'~', 0x3FF, 0x008 | 0x020 | 0x040},
      {' ', 0x3FF, 0x001 | 0x020 | 0x080},
      {'\t', 0x3FF, 0x001 | 0x002 | 0x080},
      {'\v', 0x3FF, 0x002 | 0x080},
      {'\r', 0x080, 0x080},
      {'\0', 0x3FF, 0x002},
      {0x7F, 0x3FF, 0x002},
      {0xE9, 0x3FF, 0},
      {0x80, 0x3FF, 0},
      {-1, 0x3FF, 0},
      {0x141, 0x3FF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharClass(c.c, c.mask), c.expected) << "byte " << c.c << " mask " << c.mask;
  }
}

}  // namespace
}  // namespace QbIoKyr
