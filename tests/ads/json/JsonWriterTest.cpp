// The JSON writer object and the number texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "ads/AdsNumberText.h"
#include "ads/CAdsJsonWriter.h"

namespace {

using namespace QbIoKyr;

// Drives the JSON writer through small documents and compares the complete text with an exact
// string, so a missing comma or a stray character fails the test. A document grows by start calls,
// names, values and end calls, which answer 0 when accepted; misplaced calls mostly answer 1.
// TextOf takes the text by pointer and length and so does not depend on a terminator. The last
// tests turn to the number conversions, first called directly and then, for floats, through the
// writer.
std::string TextOf(CAdsJsonWriter& writer) { return std::string(writer.Text(), writer.Length()); }

// GetText has three outcomes: a null buffer asks for the size, a short buffer gives an error and
// stays untouched, and a large enough one gets the text and its size.
TEST(JsonWriter, GetTextSizesAndShortBuffer) {
  CAdsJsonWriter writer;
  ASSERT_EQ(writer.StartObject(), 0u);
  ASSERT_EQ(writer.KeyInt("a", 1), 0u);
  ASSERT_EQ(writer.EndObject(), 0u);
  uint32_t size = 0;
  EXPECT_EQ(writer.GetText(nullptr, &size), 0u);
  EXPECT_EQ(size, 8u);  // {"a":1} and the NUL
  char text[16];
  std::memset(text, 'x', sizeof text);
  // Seven bytes would hold the characters but not the NUL, so this is the largest size that still
  // fails.
  size = 7;
  EXPECT_EQ(writer.GetText(text, &size), 0x98110705u);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(text[0], 'x');
  size = sizeof text;
  EXPECT_EQ(writer.GetText(text, &size), 0u);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(text, "{\"a\":1}");
  // The text stays for a second copy.
  EXPECT_EQ(TextOf(writer), "{\"a\":1}");
}

// JSON has no literal for NaN or infinity. The 0.25 at the end shows that the array goes on
// normally after the nulls.
TEST(JsonWriter, NotFiniteNumbersAreNull) {
  CAdsJsonWriter writer;
  writer.StartArray();
  EXPECT_EQ(writer.Double(std::nan("")), 0u);
  EXPECT_EQ(writer.Double(std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(writer.Double(-std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(writer.Float(std::nanf("")), 0u);
  EXPECT_EQ(writer.Float(std::numeric_limits<float>::infinity()), 0u);
  EXPECT_EQ(writer.Float(-std::numeric_limits<float>::infinity()), 0u);
  EXPECT_EQ(writer.Double(0.25), 0u);
  writer.EndArray();
  EXPECT_EQ(TextOf(writer), "[null,null,null,null,null,null,0.25]");
}

TEST(JsonWriter, DateTimeTexts) {
  CAdsJsonWriter writer;
  writer.StartObject();
  EXPECT_EQ(writer.KeyDateTimeNs2000("whole", 2'000'000'000), 0u);
  EXPECT_EQ(writer.KeyDateTimeNs2000("half", 1'500'000'000), 0u);
  EXPECT_EQ(writer.KeyDateTimeSeconds1970("s", 86400), 0u);
  // The large number is 2000-01-01 counted from 1601 in steps of 100 ns; 2500000 more steps are
  // 0.25 s.
  EXPECT_EQ(writer.KeyDateTime100Ns1601("t", 125911584000000000 + 2500000), 0u);
  EXPECT_EQ(writer.KeyDateTime100Ns1601("bad", -1), 0u);  // no calendar time: null
  writer.EndObject();
  EXPECT_EQ(TextOf(writer),
            "{\"whole\":\"2000-01-01T00:00:02\",\"half\":\"2000-01-01T00:00:01.5\",\"s\":\"1970-01-02T00:00:00\","
            "\"t\":\"2000-01-01T00:00:00.25\",\"bad\":null}");
}

// Raw text takes the place of a value, so a name must come first inside an object. The comma
// before "b" shows that the writer counts the raw text as a finished value.
TEST(JsonWriter, RawArrayAsMemberValueAndRawObject) {
  CAdsJsonWriter writer;
  writer.StartObject();
  writer.Key("list");
  EXPECT_EQ(writer.RawArray("[1,2]"), 0u);
  writer.Key("o");
  EXPECT_EQ(writer.RawObject("{\"x\":null}"), 0u);
  writer.KeyBool("b", true);
  writer.EndObject();
  EXPECT_EQ(TextOf(writer), "{\"list\":[1,2],\"o\":{\"x\":null},\"b\":true}");
}

// Reset also forgets the array left open, so the string that follows is a root of its own. The
// size of 1 is just the NUL.
TEST(JsonWriter, ResetGivesAnEmptyTextAndANewRoot) {
  CAdsJsonWriter writer;
  writer.StartArray();
  writer.Int(5);
  EXPECT_EQ(writer.Reset(), 0u);
  uint32_t size = 0;
  writer.GetText(nullptr, &size);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(writer.String("x\"y"), 0u);
  EXPECT_EQ(TextOf(writer), "\"x\\\"y\"");
  // One root only.
  EXPECT_EQ(writer.Int(1), 1u);
}

TEST(JsonWriter, MisplacedCallsAreRefusedNotWritten) {
  CAdsJsonWriter writer;
  EXPECT_EQ(writer.Key("k"), 1u);        // no object
  EXPECT_EQ(writer.EndObject(), 1u);     // nothing open
  writer.StartObject();
  EXPECT_EQ(writer.Int(1), 1u);          // a name is due
  EXPECT_EQ(writer.EndArray(), 1u);      // an object is open
  writer.Key("k");
  EXPECT_EQ(writer.Key("again"), 1u);    // a value is due
  EXPECT_EQ(writer.EndObject(), 1u);     // behind a lone name
  EXPECT_EQ(writer.KeyString("x", "y"), 0u);  // slots 24-28 answer 0 even when refused
  // The refused calls left the name "k" still waiting, so this value completes it and the object
  // can close.
  writer.Uint64(7);
  EXPECT_EQ(writer.EndObject(), 0u);
  EXPECT_EQ(TextOf(writer), "{\"k\":7}");
  EXPECT_EQ(writer.Unused17(), 0x80004001u);
  EXPECT_EQ(writer.Unused18(), 0x80004001u);
  EXPECT_EQ(writer.Unused32(), 0x80004001u);
  EXPECT_EQ(writer.QueryInterface(nullptr, nullptr), 0x80004005u);
  // The count starts at 1 for the writer itself, so the pair ends where it began.
  EXPECT_EQ(writer.AddRef(), 2u);
  EXPECT_EQ(writer.Release(), 1u);
}

// State gives a reference to the writer's own state, so what the free functions write shows up in
// the writer's text. The numbers -5000000000 and 4000000000 do not fit a signed 32-bit integer.
TEST(JsonWriter, StateMemberOperations) {
  CAdsJsonWriter writer;
  AdsJsonState& state = writer.State();
  state.StartObject();
  EXPECT_TRUE(WriteKeyString(state, "s", "t"));
  EXPECT_TRUE(WriteKeyInt(state, "i", -2));
  EXPECT_TRUE(WriteKeyUint(state, "u", 4000000000u));
  EXPECT_TRUE(WriteKeyInt64(state, "l", -5000000000));
  EXPECT_TRUE(WriteKeyStartArray(state, "a"));
  state.EndArray();
  state.EndObject();
  EXPECT_EQ(TextOf(writer), "{\"s\":\"t\",\"i\":-2,\"u\":4000000000,\"l\":-5000000000,\"a\":[]}");
}

// Takes the expected text from the C library with eight significant digits, for values that are
// written in exponent form.
std::string G8(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", 8, v);
  return text;
}

TEST(NumberText, FloatTexts) {
  struct Case {
    float value;
    uint32_t maxDecimals;
    std::string text;
  };
  // A limit of 0 decimals cuts instead of rounding: 3.75 gives "3". The float nearest to 123456789
  // is 123456792, hence that text.
  const Case cases[] = {
      {3.14159265f, 324, "3.1415927"},
      {0.1f, 324, "0.1"},
      {123456789.0f, 324, "123456792.0"},
      {-0.0f, 324, "-0.0"},
      {0.0f, 324, "0.0"},
      {1e-9f, 324, G8(double(1e-9f))},
      {-1e-9f, 324, "-" + G8(double(1e-9f))},
      {3.75f, 0, "3"},
      {-3.75f, 0, "-3"},
      {1.5f, 324, "1.5"},
      {2.0f, 324, "2.0"},
      {2.3f, 324, "2.3"},         // 2.2999999 is written again with one digit less
      {-12.5f, 3, "-12.5"},
      {0.9999999f, 324, "1.0"},   // the rounded fraction carries into the integer part
      {3e9f, 324, G8(3e9)},
      {-3e9f, 324, G8(-3e9)},
  };
  // The returned pointer must stand at the terminator, so its distance from the start equals the
  // text length.
  for (const Case& c : cases) {
    char text[kFloatTextBytes];
    const char* end = FloatToText(c.value, text, c.maxDecimals);
    EXPECT_EQ(std::string(text), c.text) << c.value;
    EXPECT_EQ(size_t(end - text), c.text.size()) << c.value;
  }
}

TEST(NumberText, FloatWriterInAnArrayAndIntToText) {
  CAdsJsonWriter writer;
  writer.StartArray();
  writer.Float(3.14159265f);
  writer.Float(-0.0f);
  writer.Float(123456789.0f);
  writer.EndArray();
  EXPECT_EQ(TextOf(writer), "[3.1415927,-0.0,123456792.0]");

  char text[16];
  // The last argument is a minimum digit count: 42 is padded to five digits, 0 still gets one
  // digit, and 123456 is not cut to two.
  EXPECT_EQ(IntToText(42, text, 5), 5u);
  EXPECT_STREQ(text, "00042");
  EXPECT_EQ(IntToText(0, text, 0), 1u);
  EXPECT_STREQ(text, "0");
  EXPECT_EQ(IntToText(123456, text, 2), 6u);
  EXPECT_STREQ(text, "123456");
}

}  // namespace
