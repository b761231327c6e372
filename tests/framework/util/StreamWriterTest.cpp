/*
 * Checks the byte format of StreamWriter and its bookkeeping at the end of the buffer. Each write
 * adds to two figures: the position counts the bytes stored, the total the bytes asked for. A
 * writer without a buffer therefore measures, and IsComplete tells whether the two agree. The
 * tests run values, strings and raw bytes through empty, exact and overfull buffers, with guard
 * bytes or saturated totals where a count could go wrong.
 */
#include "framework/util/StreamWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using QbIoKyr::StreamWriter;

// Takes the position as the length, so bytes behind it are left out of the comparison.
std::vector<uint8_t> Stored(StreamWriter& w, const uint8_t* buffer) {
  return {buffer, buffer + w.GetPosition()};
}

TEST(StreamWriterTest, NullWriterMeasures) {
  StreamWriter w(nullptr, 0);
  w.WriteU32(1);
  w.WriteF64(2.5);
  w.WriteString("abc");
  EXPECT_EQ(w.GetPosition(), 0);
  // 4 bytes for the integer, 8 for the double and 1 + 3 for the string with its length byte.
  EXPECT_EQ(w.GetTotal(), 16);
  EXPECT_FALSE(w.IsComplete());
}

TEST(StreamWriterTest, NullBufferStoresNothingWhateverTheCapacity) {
  StreamWriter w(nullptr, 64);
  w.WriteU64(1);
  EXPECT_EQ(w.GetCapacity(), 0);
  EXPECT_EQ(w.GetPosition(), 0);
  EXPECT_EQ(w.GetTotal(), 8);
}

TEST(StreamWriterTest, ValueAtTheEndKeepsItsLowBytes) {
  uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // The writer is told 6 of the 8 bytes, so the last two keep 0xEE unless it writes past its
  // capacity.
  StreamWriter w(buffer, 6);
  w.WriteU32(0x44332211);
  // Starts at position 4 with room for two bytes: 0x55 and 0x66 are stored, 0x77 and 0x88 only
  // counted.
  w.WriteU32(0x88776655);
  EXPECT_EQ(Stored(w, buffer), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  EXPECT_EQ(w.GetPosition(), 6);
  EXPECT_EQ(w.GetTotal(), 8);
  EXPECT_FALSE(w.IsComplete());

  // Once full, writes count but never touch memory beyond the capacity.
  w.WriteU64(~0ull);
  w.WriteString("more");
  w.WriteRaw("xyz", 3);
  EXPECT_EQ(w.GetTotal(), 8 + 8 + 5 + 3);
  EXPECT_EQ(buffer[6], 0xEE);
  EXPECT_EQ(buffer[7], 0xEE);
}

struct EncodingCase {
  const char* name;
  // May make several calls; bytes is the whole output expected from them together.
  std::function<void(StreamWriter&)> write;
  std::vector<uint8_t> bytes;
};

TEST(StreamWriterTest, EncodingIsLittleEndianAndPacked) {
  // The low byte comes first: -256 is 0xFFFFFF00 and starts with 0x00, and 1.0f is 0x3F800000 and
  // ends with 0x3F. In the mixed case the 16-bit value follows a single byte without padding.
  const EncodingCase cases[] = {
      {"u64", [](StreamWriter& w) { w.WriteU64(0x0807060504030201ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"u16", [](StreamWriter& w) { w.WriteU16(0xBEEF); }, {0xEF, 0xBE}},
      {"u8", [](StreamWriter& w) { w.WriteU8(0x7F); }, {0x7F}},
      {"i64", [](StreamWriter& w) { w.WriteI64(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"i32", [](StreamWriter& w) { w.WriteI32(-256); }, {0x00, 0xFF, 0xFF, 0xFF}},
      {"i16", [](StreamWriter& w) { w.WriteI16(-1); }, {0xFF, 0xFF}},
      {"i8", [](StreamWriter& w) { w.WriteI8(-128); }, {0x80}},
      {"char", [](StreamWriter& w) { w.WriteChar('K'); }, {'K'}},
      {"bool", [](StreamWriter& w) { w.WriteBool(true); w.WriteBool(false); }, {1, 0}},
      {"f32", [](StreamWriter& w) { w.WriteF32(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"f64", [](StreamWriter& w) { w.WriteF64(-2.0); }, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {"string", [](StreamWriter& w) { w.WriteString("ab"); }, {2, 'a', 'b'}},
      {"empty string", [](StreamWriter& w) { w.WriteString(""); }, {0}},
      {"null string", [](StreamWriter& w) { w.WriteString(nullptr); }, {0}},
      {"bytes", [](StreamWriter& w) { w.WriteBytes("\x01\x02", 2); }, {1, 2}},
      {"mixed", [](StreamWriter& w) { w.WriteU8(9); w.WriteU16(0x0102); w.WriteU8(3); }, {9, 2, 1, 3}},
  };
  for (const EncodingCase& c : cases) {
    uint8_t buffer[32] = {};
    StreamWriter w(buffer, sizeof buffer);
    c.write(w);
    EXPECT_EQ(Stored(w, buffer), c.bytes) << c.name;
    EXPECT_EQ(w.GetTotal(), static_cast<int32_t>(c.bytes.size())) << c.name;
    EXPECT_TRUE(w.IsComplete()) << c.name;
  }
}

TEST(StreamWriterTest, StringsOf256CharactersOrMoreAreDroppedWhole) {
  std::vector<uint8_t> buffer(600);
  StreamWriter w(buffer.data(), static_cast<uint32_t>(buffer.size()));
  // The length byte can hold at most 255, so this string takes 1 + 255 = 256 bytes.
  const std::string longest(255, 'x');
  w.WriteString(longest.c_str());
  EXPECT_EQ(w.GetPosition(), 256);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[255], 'x');

  const std::string tooLong(256, 'y');
  w.WriteString(tooLong.c_str());
  const std::string muchTooLong(5000, 'z');
  w.WriteString(muchTooLong.c_str());
  // 344 bytes are still free, so the 256 characters are dropped for their length, not for lack of
  // room. They do not enter the total either, which keeps IsComplete true.
  EXPECT_EQ(w.GetPosition(), 256);
  EXPECT_EQ(w.GetTotal(), 256);
  EXPECT_TRUE(w.IsComplete());
}

// The length byte goes through the writer's own table, so a derived writer
// sees it.
TEST(StreamWriterTest, StringLengthByteGoesThroughTheTable) {
  struct Recording : StreamWriter {
    using StreamWriter::StreamWriter;
    void WriteU8(uint8_t value) override {
      lengths.push_back(value);
      // Forwards after recording; without this the length byte would not be stored and the
      // position would end at 4 instead of 5.
      StreamWriter::WriteU8(value);
    }
    std::vector<uint8_t> lengths;
  };
  uint8_t buffer[16] = {};
  Recording w(buffer, sizeof buffer);
  w.WriteString("four");
  // Just one entry: the characters themselves do not pass through WriteU8.
  EXPECT_EQ(w.lengths, std::vector<uint8_t>{4});
  EXPECT_EQ(w.GetPosition(), 5);
}

TEST(StreamWriterTest, Fits) {
  uint8_t buffer[4];
  StreamWriter w(buffer, 4);
  EXPECT_TRUE(w.Fits(4));
  EXPECT_FALSE(w.Fits(5));
  w.WriteU32(0);
  // Nothing still fits into a full buffer.
  EXPECT_TRUE(w.Fits(0));
  EXPECT_FALSE(w.Fits(1));
  // A sum of position and count would overflow here; the test must not.
  EXPECT_FALSE(w.Fits(INT32_MAX));
}

TEST(StreamWriterTest, EmptyAndNegativeCountsAskForNothing) {
  uint8_t buffer[8] = {};
  StreamWriter w(buffer, sizeof buffer);
  w.WriteRaw("abc", 0);
  w.WriteBytes("abc", 0);
  // Turned into an unsigned count, -3 would become a huge request.
  w.WriteBytes("abc", -3);
  EXPECT_EQ(w.GetPosition(), 0);
  EXPECT_EQ(w.GetTotal(), 0);
  EXPECT_TRUE(w.IsComplete());
}

TEST(StreamWriterTest, HugeRawCountIsNotCutToItsLow32Bits) {
  uint8_t buffer[4] = {};
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  StreamWriter w(buffer, sizeof buffer);
  // The low 32 bits of this count are 2. The writer has to fill all 4 bytes instead, must read no
  // more of data than fits, and holds the total at INT32_MAX.
  w.WriteRaw(data, (uint64_t{1} << 32) + 2);
  EXPECT_EQ(Stored(w, buffer), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(w.GetTotal(), INT32_MAX);
  EXPECT_FALSE(w.IsComplete());
}

}  // namespace
