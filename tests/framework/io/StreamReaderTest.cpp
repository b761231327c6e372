/*
 * Checks that typed values written by StreamWriter come back unchanged through the plain memory
 * reader and through the reader that XORs each byte with a key. Both readers run through the same
 * list of expected values, so the order of writes in AllTypes and of reads in ExpectAllTypes must
 * stay identical. The remaining tests pin down the edges: short reads, peeks and skips past the
 * end, bit tests relative to the position, and string lengths. A failed read still returns a
 * value, so the tests check HasFailed separately from the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/io/MaskedStreamReader.h"
#include "framework/io/MemoryReader.h"
#include "framework/util/StreamWriter.h"

using namespace QbIoKyr;

namespace {

// One value of every type, written with the stream writer.
std::vector<uint8_t> AllTypes() {
  // 128 bytes is more than the values need; the resize at the end cuts the buffer to what was
  // written, so a reader can check that nothing remains.
  std::vector<uint8_t> bytes(128);
  StreamWriter w(bytes.data(), uint32_t(bytes.size()));
  w.WriteBool(true);
  w.WriteChar('K');
  w.WriteF32(-1.5f);
  w.WriteF64(3.25e-300);
  w.WriteI8(-2);
  w.WriteI16(-30000);
  w.WriteI32(-2000000000);
  w.WriteI64(-9000000000000000000ll);
  w.WriteU8(0xFE);
  w.WriteU16(0xBEEF);
  w.WriteU32(0xDEADBEEF);
  w.WriteU64(0x0123456789ABCDEFull);
  w.WriteString("Table.O");
  bytes.resize(size_t(w.GetPosition()));
  return bytes;
}

// Takes the base class so that both readers can be passed in. A type added to AllTypes needs its
// read at the same place here, or the later reads start at the wrong byte.
void ExpectAllTypes(ByteStreamReader& r) {
  EXPECT_TRUE(r.ReadBool());
  EXPECT_EQ(r.ReadChar(), 'K');
  EXPECT_EQ(r.ReadF32(), -1.5f);
  EXPECT_EQ(r.ReadF64(), 3.25e-300);
  EXPECT_EQ(r.ReadI8(), -2);
  EXPECT_EQ(r.ReadI16(), -30000);
  EXPECT_EQ(r.ReadI32(), -2000000000);
  EXPECT_EQ(r.ReadI64(), -9000000000000000000ll);
  EXPECT_EQ(r.ReadU8(), 0xFE);
  EXPECT_EQ(r.ReadU16(), 0xBEEF);
  EXPECT_EQ(r.ReadU32(), 0xDEADBEEFu);
  EXPECT_EQ(r.ReadU64(), 0x0123456789ABCDEFull);
  EXPECT_STREQ(r.ReadString(), "Table.O");
  EXPECT_FALSE(r.HasFailed());
}

TEST(MemoryReader, ReadsWhatTheStreamWriterWrote) {
  const std::vector<uint8_t> bytes = AllTypes();
  MemoryReader reader(bytes.data(), uint32_t(bytes.size()));
  ExpectAllTypes(reader);
  // Reaching the end exactly is not a failure. Only the next read, which finds no byte, returns 0
  // and sets the failed state.
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(reader.ReadU8(), 0u);
  EXPECT_TRUE(reader.HasFailed());
}

TEST(MemoryReader, AShortReadFailsAndKeepsWhatThereWas) {
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12};
  MemoryReader reader(bytes, sizeof bytes);
  EXPECT_EQ(reader.ReadU64(), 0x0807060504030201ull);
  EXPECT_FALSE(reader.HasFailed());
  // Bytes 0x34 and 0x12 are the low half in little-endian order, giving 0x00001234. The position
  // stops at 10, the end of the data, not at 12.
  EXPECT_EQ(reader.ReadU32(), 0x1234u);  // the last two bytes, 0 above them
  EXPECT_TRUE(reader.HasFailed());
  EXPECT_EQ(reader.Position(), 10u);
}

TEST(MemoryReader, PeekReadAndSkip) {
  const uint8_t bytes[6] = {10, 11, 12, 13, 14, 15};
  MemoryReader reader(bytes, sizeof bytes);
  uint8_t out[8] = {};
  EXPECT_EQ(reader.Peek(out, 4), 4);
  EXPECT_EQ(reader.Position(), 0u);
  EXPECT_TRUE(reader.Skip(2));
  // At position 2 only four of the six bytes are left, so a peek for 8 returns 4. A short peek
  // does not mark the reader as failed, as the check after the next read shows.
  EXPECT_EQ(reader.Peek(out, 8), 4);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(reader.Read(out, 3), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{12, 13, 14}));
  EXPECT_FALSE(reader.HasFailed());
  // The read of 3 left the position at 5. A skip that is too long returns false and still moves to
  // the end, position 6.
  EXPECT_FALSE(reader.Skip(5));  // one byte left
  EXPECT_TRUE(reader.HasFailed());
  EXPECT_EQ(reader.Position(), 6u);
  EXPECT_EQ(reader.Peek(out, 1), 0);
  // A negative count reads nothing and returns 0.
  EXPECT_EQ(reader.Read(out, -1), 0);
}

TEST(MemoryReader, TestBit) {
  const uint8_t bytes[2] = {0x00, 0x02};
  MemoryReader reader(bytes, sizeof bytes);
  // Bit 9 is bit 1 of the second byte (9 = 8 + 1), and 0x02 has just that bit set.
  EXPECT_TRUE(reader.TestBit(9));
  EXPECT_FALSE(reader.TestBit(8));
  EXPECT_FALSE(reader.TestBit(16));  // beyond the data
  EXPECT_FALSE(reader.TestBit(UINT32_MAX));
  // Bit numbers count from the current position. From byte 1 the same bit is number 1, while
  // number 9 would lie in byte 2, beyond the data.
  reader.SetPosition(1);
  EXPECT_TRUE(reader.TestBit(1));
  EXPECT_FALSE(reader.TestBit(9));
  // A position past the end is clamped to the size, here from 100 to 2.
  reader.SetPosition(100);
  EXPECT_EQ(reader.Position(), 2u);
}

TEST(MemoryReader, Strings) {
  std::vector<uint8_t> bytes(600);
  StreamWriter w(bytes.data(), uint32_t(bytes.size()));
  // 255 is the largest length that the one-byte length prefix can hold.
  const std::string longest(255, 'q');
  w.WriteString(longest.c_str());
  w.WriteString("");
  w.WriteString(std::string(256, 'x').c_str());  // not written at all
  w.WriteU8(10);                                   // a length with only 3 characters behind it
  w.WriteRaw("abc", 3);
  MemoryReader reader(bytes.data(), uint32_t(w.GetPosition()));
  EXPECT_EQ(std::string(reader.ReadString()), longest);
  EXPECT_STREQ(reader.ReadString(), "");
  EXPECT_FALSE(reader.HasFailed());
  // The prefix announces 10 characters but only three follow: the string keeps those three, still
  // terminated, and the read fails.
  EXPECT_STREQ(reader.ReadString(), "abc");
  EXPECT_TRUE(reader.HasFailed());
}

// --- masked ------------------------------------------------------------------------------

constexpr uint8_t kKey = 0xA7;

// XOR with the same key is its own inverse, so this both masks and unmasks. The vector is taken by
// value, leaving the caller's bytes unchanged.
std::vector<uint8_t> Masked(std::vector<uint8_t> bytes, uint8_t key) {
  for (uint8_t& b : bytes) b ^= key;
  return bytes;
}

TEST(MaskedStreamReader, UnmasksEveryTypedRead) {
  const std::vector<uint8_t> masked = Masked(AllTypes(), kKey);
  MaskedStreamReader reader(MakeShared<MemoryReader>(masked.data(), uint32_t(masked.size())), kKey);
  ExpectAllTypes(reader);
}

TEST(MaskedStreamReader, PeekReadAndSkipSeeUnmaskedBytes) {
  const std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> masked = Masked(plain, kKey);
  MaskedStreamReader reader(MakeShared<MemoryReader>(masked.data(), uint32_t(masked.size())), kKey);
  uint8_t out[4] = {};
  EXPECT_EQ(reader.Peek(out, 2), 2);
  EXPECT_EQ(out[1], 2);
  // The peek left the position at 0, so this skip passes over byte 1 and the next read starts at
  // 2.
  EXPECT_TRUE(reader.Skip(1));  // a reserved byte
  EXPECT_EQ(reader.Read(out, 3), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(reader.ReadU16(), 0x0605);
  EXPECT_FALSE(reader.HasFailed());
}

// The missing upper bytes must stay 0 after unmasking. If the key were applied to them as well,
// the result would be 0xA7A71234 instead of 0x1234.
TEST(MaskedStreamReader, MissingBytesReadAsZeroAndTheReadFails) {
  const std::vector<uint8_t> masked = Masked({0x34, 0x12}, kKey);
  MaskedStreamReader reader(MakeShared<MemoryReader>(masked.data(), uint32_t(masked.size())), kKey);
  EXPECT_EQ(reader.ReadU32(), 0x1234u);
  EXPECT_TRUE(reader.HasFailed());
}

// The length prefix is masked along with the characters: 5 is stored as 0x05 ^ 0xA7 = 0xA2. It has
// to be unmasked before it can tell how many characters follow, and the integer behind the string
// shows that the position ends up right.
TEST(MaskedStreamReader, MaskedStrings) {
  std::vector<uint8_t> plain(64);
  StreamWriter w(plain.data(), uint32_t(plain.size()));
  w.WriteString("Table");
  w.WriteI32(5);
  plain.resize(size_t(w.GetPosition()));
  const std::vector<uint8_t> masked = Masked(plain, kKey);
  MaskedStreamReader reader(MakeShared<MemoryReader>(masked.data(), uint32_t(masked.size())), kKey);
  EXPECT_STREQ(reader.ReadString(), "Table");
  EXPECT_EQ(reader.ReadI32(), 5);
  EXPECT_FALSE(reader.HasFailed());
}

TEST(MaskedStreamReader, AnInnerFailureIsReported) {
  const uint8_t bytes[1] = {0};
  auto inner = MakeShared<MemoryReader>(bytes, 1);
  MaskedStreamReader reader(inner, kKey);
  // Two bytes are asked of a one-byte reader, so the inner reader fails. The masked reader has
  // read nothing itself and must pass on that state.
  inner->ReadU16();
  EXPECT_TRUE(reader.HasFailed());
  // A masked reader without an inner reader gives 0 and reports failure instead of dereferencing
  // the null pointer.
  MaskedStreamReader empty(SharedPtr<ByteStreamReader>(), kKey);
  EXPECT_EQ(empty.ReadU8(), 0u);
  EXPECT_TRUE(empty.HasFailed());
}

}  // namespace
