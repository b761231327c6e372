/*
 * Checks the Base64 encoder, decoder, length measure and validator against fixed tables, then
 * against each other. EncodeToText sizes its buffer with EncodedLength, so the tests that call it
 * also check that the measure leaves no spare room. Decoded output is compared by the returned
 * count, since the data may hold zero bytes. The round trip ties the parts together: encoded text
 * must pass IsValid and decode to the same bytes under the same alphabet.
 */
#include "framework/text/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace QbIoKyr {
namespace {

using namespace Base64;

std::string EncodeToText(const std::string& bytes, bool noPadding, bool urlSafe) {
  // The length counts the closing NUL, so even empty input gives a buffer of one char and text[n]
  // stays inside it.
  std::vector<char> text(EncodedLength(bytes.size(), noPadding));
  const uint64_t n = Encode(bytes.data(), bytes.size(), text.data(), text.size(), noPadding, urlSafe);
  EXPECT_EQ(n + 1, text.size()) << "the measured length is exactly enough";
  EXPECT_EQ(text[n], '\0');
  return std::string(text.data(), n);
}

// With padding, each started group of three bytes takes four characters; without it, a last group
// of one or two bytes takes two or three. Four bytes need 8 + 1 = 9 or 6 + 1 = 7.
TEST(Base64Test, EncodedLength) {
  struct {
    uint64_t n;
    bool noPadding;
    uint64_t expected;
  } const cases[] = {
      {0, false, 1}, {1, false, 5}, {2, false, 5}, {3, false, 5}, {4, false, 9},
      {0, true, 1},  {1, true, 3},  {2, true, 4},  {3, true, 5},  {4, true, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodedLength(c.n, c.noPadding), c.expected) << c.n << (c.noPadding ? " without padding" : "");
  }
}

TEST(Base64Test, EncodeTable) {
  // FB FF splits into the six-bit values 62, 63 and 60, and the alphabets differ in the first two.
  // The row of zero bytes passes its length, because a std::string built from the bare literal
  // would stop at the first NUL.
  struct {
    std::string bytes;
    bool noPadding;
    bool urlSafe;
    const char* expected;
  } const cases[] = {
      {"abc", false, false, "YWJj"},
      {"ab", false, false, "YWI="},
      {"ab", true, false, "YWI"},
      {"a", false, false, "YQ=="},
      {"a", true, false, "YQ"},
      {"", false, false, ""},
      {"\xFB\xFF", false, false, "+/8="},
      {"\xFB\xFF", false, true, "-_8="},
      {"\xFB\xFF\xBF", true, true, "-_-_"},
      {std::string("\0\0\0\0", 4), false, false, "AAAAAA=="},
      {"foobar", false, false, "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeToText(c.bytes, c.noPadding, c.urlSafe), c.expected) << c.expected;
  }
}

TEST(Base64Test, EncodeIntoTooSmallAnOutput) {
  char out[8];
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(Encode("abc", 3, out, 4, false, false), 0u);
  EXPECT_EQ(std::string(out, 4), "YWJj");  // what was written stays, without a NUL
  EXPECT_EQ(out[4], 'Z');
  EXPECT_EQ(Encode("abc", 3, out, 5, false, false), 4u);
  EXPECT_STREQ(out, "YWJj");
  // Padding needs its room too.
  EXPECT_EQ(Encode("a", 1, out, 4, false, false), 0u);
  EXPECT_EQ(Encode("a", 1, out, 3, true, false), 2u);
  EXPECT_STREQ(out, "YQ");
  out[0] = 'Z';
  EXPECT_EQ(Encode("abc", 3, out, 0, false, false), 0u);
  EXPECT_EQ(out[0], 'Z');
  // A result of 0 alone does not mean failure: empty input also encodes to 0 characters, and then
  // the NUL is written.
  EXPECT_EQ(Encode("", 0, out, 1, false, false), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(Encode("abc", 3, nullptr, 5, false, false), 0u);
  EXPECT_EQ(Encode(nullptr, 3, out, 8, false, false), 0u);
}

TEST(Base64Test, DecodeTable) {
  // Decoding stops at the first character outside the chosen alphabet and keeps the whole bytes
  // gathered so far. In "YW*j" the two characters before the star carry 12 bits, enough for "a"; a
  // lone "Y" carries 6 and gives nothing.
  struct {
    const char* text;
    bool urlSafe;
    std::string expected;
  } const cases[] = {
      {"YWJj", false, "abc"},
      {"YWI=", false, "ab"},
      {"YWI", false, "ab"},
      {"YQ", false, "a"},
      {"Y", false, ""},
      {"", false, ""},
      {"YW*j", false, "a"},
      {"YWJjYQ==YWJj", false, "abca"},
      {"+/8=", false, "\xFB\xFF"},
      {"-_8=", true, "\xFB\xFF"},
      {"-_8=", false, ""},
      {"+/8=", true, ""},
      {"Zm9vYmFy", false, "foobar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16];
    // The fill is not zero, so a zero at out[n] must come from the decoder.
    std::memset(out, 0xAA, sizeof out);
    const uint64_t n = DecodeText(c.text, out, sizeof out, c.urlSafe);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.expected);
    EXPECT_EQ(out[n], 0) << "a NUL follows the data";
    EXPECT_EQ(DecodeText(c.text, nullptr, 0, c.urlSafe), c.expected.size());
  }
}

TEST(Base64Test, DecodeMeasuresAndRespectsTheOutputSize) {
  uint8_t out[4];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(DecodeText("YWJj", nullptr, 0, false), 3u);
  EXPECT_EQ(DecodeText("YWJj", out, 3, false), 3u);
  EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
  EXPECT_EQ(out[3], 0xAA) << "no room, no NUL";
  // Missing room for the NUL is accepted, but missing room for data makes the result 0.
  EXPECT_EQ(DecodeText("YWJj", out, 2, false), 0u);
  // Only n characters are used.
  EXPECT_EQ(Decode("YWJjYWJj", 4, out, sizeof out, false), 3u);
  EXPECT_EQ(Decode("YWJj", 0, out, sizeof out, false), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(Decode(nullptr, 4, out, sizeof out, false), 0u);
  EXPECT_EQ(DecodeText(nullptr, out, sizeof out, false), 0u);
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (bool urlSafe : {false, true}) {
    for (bool noPadding : {false, true}) {
      // These lengths leave 2, 0 and 1 bytes in the last group of three, which covers one, no and
      // two padding characters.
      for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
        const std::string part = bytes.substr(0, length);
        const std::string text = EncodeToText(part, noPadding, urlSafe);
        EXPECT_TRUE(IsValid(text.c_str(), urlSafe));
        std::vector<uint8_t> decoded(length);
        ASSERT_EQ(DecodeText(text.c_str(), decoded.data(), decoded.size(), urlSafe), length);
        EXPECT_EQ(std::memcmp(decoded.data(), part.data(), length), 0);
      }
    }
  }
}

// Validation is stricter than decoding, which just stops at a bad character. Padding may be absent
// or longer than needed, but nothing else may follow it.
TEST(Base64Test, IsValid) {
  struct {
    const char* text;
    bool urlSafe;
    bool expected;
  } const cases[] = {
      {"", false, true},      {"YWI=", false, true},  {"YQ==", false, true}, {"YWJ", false, true},
      {"YQ=====", false, true}, {"+/8=", false, true}, {"-_8=", true, true},  {"YW=J", false, false},
      {"YW J", false, false}, {"+/8=", true, false},  {"-_8=", false, false}, {"YWJj\n", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValid(c.text, c.urlSafe), c.expected) << c.text << (c.urlSafe ? " url-safe" : "");
  }
  EXPECT_FALSE(IsValid(nullptr, false));
}

}  // namespace
}  // namespace QbIoKyr
