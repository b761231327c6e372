// How one value of an answer becomes a module value: ConvertValue over the
// ten type codes with and without the factor, and DecodeEntry's reads of
// bits, texts, equal and converted types within the answer and the item.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "ProviderFixture.h"

namespace providertest {
namespace {


// Runs table rows through the conversion and decoding calls and compares memory byte for byte.
// Expected values and factors are kept as raw byte images, so one table can mix types of any
// width. Each table test fills a buffer with a guard pattern, lets the call write into its middle,
// compares the stored bytes with the row's image and then checks that the bytes around them still
// hold the pattern. The source type of a conversion is fixed when the row is built, while the
// stored type travels in the descriptor entry.
template <typename V>
std::vector<uint8_t> Bytes(V value) {
  // The template argument sets the length: Bytes<int16_t>(-3) yields two bytes, and the tests take
  // that length as the width that should have been stored.
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

using Convert = std::function<void(const DataDescriptorEntry&, void*)>;

// Packs a value with its exact source type, so rows of different source types share one signature.
// The argument is spelled out in the rows because a plain -1 would deduce int and test another
// conversion.
template <typename V>
Convert From(V value) {
  // Captured by copy, because the callable lives on in the static table after this parameter is
  // gone.
  return [value](const DataDescriptorEntry& entry, void* destination) {
    ModuleDataProvider::ConvertValue(value, entry, destination);
  };
}

// One conversion: the source type is hidden in the callable, the target is the type code. The size
// of the expected image also tells the test where the guard bytes resume.
struct ConvertCase {
  const char* what;
  Convert convert;
  uint8_t storedType;
  std::vector<uint8_t> factor;    // empty: not scaled
  std::vector<uint8_t> expected;  // empty: nothing stored
};

// Must be given the stored type, not the source type: the f64 3.7 to i16 row uses
// Factor<int16_t>(2), since the multiplication happens after the conversion.
template <typename V>
std::vector<uint8_t> Factor(V value) {
  return Bytes(value);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The first value above the int64_t range. A u64 that took a detour through a signed type would
// turn negative here, which the rows to f32 and f64 would show.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

const std::vector<ConvertCase>& ConvertCases() {
  using L8 = std::numeric_limits<int8_t>;
  using L16 = std::numeric_limits<int16_t>;
  using L32 = std::numeric_limits<int32_t>;
  using L64 = std::numeric_limits<int64_t>;
  // Integers keep their low bits: -300 is 0xFED4 as i16, so u8 gets 0xD4. Floats clamp instead:
  // 300.7 becomes 255 in a u8. 4294967040 is 2^32 - 256, the largest float below 2^32, and must
  // come through unclamped. Scaling follows conversion, so 3.7 becomes 3 and then 6, not 7.
  // Products keep the stored width: 0xFFFF * 0xFFFF is 0xFFFE0001, which leaves 1 in a u16.
  static const std::vector<ConvertCase> cases = {
      // integers to integers: truncated to the stored width
      {"i8 -1 to u8", From<int8_t>(-1), CoeValueType::U8, {}, Bytes<uint8_t>(0xFF)},
      {"i8 -1 to i64", From<int8_t>(-1), CoeValueType::I64, {}, Bytes<int64_t>(-1)},
      {"u8 200 to i8", From<uint8_t>(200), CoeValueType::I8, {}, Bytes<int8_t>(-56)},
      {"i16 -300 to u8", From<int16_t>(-300), CoeValueType::U8, {}, Bytes<uint8_t>(0xD4)},
      {"u16 0xFFFF to i32", From<uint16_t>(0xFFFF), CoeValueType::I32, {}, Bytes<int32_t>(65535)},
      {"u32 0x12345678 to u16", From<uint32_t>(0x12345678), CoeValueType::U16, {}, Bytes<uint16_t>(0x5678)},
      {"i32 -2 to u64", From<int32_t>(-2), CoeValueType::U64, {}, Bytes<uint64_t>(0xFFFFFFFFFFFFFFFEull)},
      {"i64 -1 to u32", From<int64_t>(-1), CoeValueType::U32, {}, Bytes<uint32_t>(0xFFFFFFFFu)},
      {"u64 2^63 + 5 to i64", From<uint64_t>(kTwoTo63 + 5), CoeValueType::I64, {}, Bytes<int64_t>(L64::min() + 5)},
      // integers to floats: by value
      {"u16 16 to f32", From<uint16_t>(16), CoeValueType::F32, {}, Bytes<float>(16.0f)},
      {"i32 -7 to f64", From<int32_t>(-7), CoeValueType::F64, {}, Bytes<double>(-7.0)},
      {"u64 2^63 to f32", From<uint64_t>(kTwoTo63), CoeValueType::F32, {}, Bytes<float>(9223372036854775808.0f)},
      {"u64 max to f64", From<uint64_t>(~uint64_t{0}), CoeValueType::F64, {}, Bytes<double>(18446744073709551616.0)},
      {"u64 2^63 + 2^40 to f64", From<uint64_t>(kTwoTo63 + (uint64_t{1} << 40)), CoeValueType::F64, {},
       Bytes<double>(9223373136366403584.0)},
      {"i64 min to f32", From<int64_t>(L64::min()), CoeValueType::F32, {}, Bytes<float>(-9223372036854775808.0f)},
      // floats to integers: truncated within range, saturated beyond, NaN 0
      {"f64 -3.99 to i16", From<double>(-3.99), CoeValueType::I16, {}, Bytes<int16_t>(-3)},
      {"f64 300.7 to u8", From<double>(300.7), CoeValueType::U8, {}, Bytes<uint8_t>(255)},
      {"f32 -128.9 to i8", From<float>(-128.9f), CoeValueType::I8, {}, Bytes<int8_t>(L8::min())},
      {"f64 -5 to u16", From<double>(-5.0), CoeValueType::U16, {}, Bytes<uint16_t>(0)},
      {"f64 -0.5 to u32", From<double>(-0.5), CoeValueType::U32, {}, Bytes<uint32_t>(0)},
      {"f64 1e20 to i32", From<double>(1e20), CoeValueType::I32, {}, Bytes<int32_t>(L32::max())},
      {"f64 -1e20 to i32", From<double>(-1e20), CoeValueType::I32, {}, Bytes<int32_t>(L32::min())},
      {"f64 2^63 to i64", From<double>(9223372036854775808.0), CoeValueType::I64, {}, Bytes<int64_t>(L64::max())},
      {"f64 -2^63 to i64", From<double>(-9223372036854775808.0), CoeValueType::I64, {}, Bytes<int64_t>(L64::min())},
      {"f64 1e30 to u64", From<double>(1e30), CoeValueType::U64, {}, Bytes<uint64_t>(~uint64_t{0})},
      {"f32 4294967040 to u32", From<float>(4294967040.0f), CoeValueType::U32, {}, Bytes<uint32_t>(4294967040u)},
      {"f32 infinity to i16", From<float>(std::numeric_limits<float>::infinity()), CoeValueType::I16, {},
       Bytes<int16_t>(L16::max())},
      {"f64 NaN to i32", From<double>(kNaN), CoeValueType::I32, {}, Bytes<int32_t>(0)},
      {"f32 NaN to u64", From<float>(std::numeric_limits<float>::quiet_NaN()), CoeValueType::U64, {},
       Bytes<uint64_t>(0)},
      // floats to floats
      {"f64 0.1 to f32", From<double>(0.1), CoeValueType::F32, {}, Bytes<float>(0.1f)},
      {"f64 1e300 to f32", From<double>(1e300), CoeValueType::F32, {},
       Bytes<float>(std::numeric_limits<float>::infinity())},
      {"f64 -1e300 to f32", From<double>(-1e300), CoeValueType::F32, {},
       Bytes<float>(-std::numeric_limits<float>::infinity())},
      {"f32 2.5 to f64", From<float>(2.5f), CoeValueType::F64, {}, Bytes<double>(2.5)},
      // with the factor, in the stored type's arithmetic
      {"u16 16 to f32 times 0.5", From<uint16_t>(16), CoeValueType::F32, Factor<float>(0.5f), Bytes<float>(8.0f)},
      {"u16 1966 to f32 times 1/1966", From<uint16_t>(1966), CoeValueType::F32, Factor<float>(1.0f / 1966.0f),
       Bytes<float>(1966.0f * (1.0f / 1966.0f))},
      {"u32 1234 to f32 times 0.001", From<uint32_t>(1234), CoeValueType::F32, Factor<float>(0.001f),
       Bytes<float>(1234.0f * 0.001f)},
      {"i32 -7 to i32 times 3", From<int32_t>(-7), CoeValueType::I32, Factor<int32_t>(3), Bytes<int32_t>(-21)},
      {"i32 2^30 to i32 times 4 wraps", From<int32_t>(1 << 30), CoeValueType::I32, Factor<int32_t>(4),
       Bytes<int32_t>(0)},
      {"u16 0xFFFF to u16 times 0xFFFF wraps", From<uint16_t>(0xFFFF), CoeValueType::U16, Factor<uint16_t>(0xFFFF),
       Bytes<uint16_t>(1)},
      {"i8 -3 to i8 times 5", From<int8_t>(-3), CoeValueType::I8, Factor<int8_t>(5), Bytes<int8_t>(-15)},
      {"u64 3 to u64 times 2^62 wraps", From<uint64_t>(3), CoeValueType::U64, Factor<uint64_t>(uint64_t{1} << 62),
       Bytes<uint64_t>(uint64_t{1} << 62 | kTwoTo63)},
      {"i64 -2 to i64 times -4", From<int64_t>(-2), CoeValueType::I64, Factor<int64_t>(-4), Bytes<int64_t>(8)},
      {"u8 7 to u32 times 1000", From<uint8_t>(7), CoeValueType::U32, Factor<uint32_t>(1000), Bytes<uint32_t>(7000)},
      {"f64 3.7 to i16 times 2: converted first", From<double>(3.7), CoeValueType::I16, Factor<int16_t>(2),
       Bytes<int16_t>(6)},
      {"f32 2.5 to f64 times 0.25", From<float>(2.5f), CoeValueType::F64, Factor<double>(0.25), Bytes<double>(0.625)},
      {"f64 NaN to i32 times 9", From<double>(kNaN), CoeValueType::I32, Factor<int32_t>(9), Bytes<int32_t>(0)},
      // stored types outside 1 to 10 store nothing
      {"u8 1 to the bit type", From<uint8_t>(1), CoeValueType::Bit, {}, {}},
      {"u32 5 to the text type", From<uint32_t>(5), CoeValueType::Text, {}, {}},
      {"f32 1 to type 0", From<float>(1.0f), 0, {}, {}},
      {"i16 1 to type 12", From<int16_t>(1), 12, Factor<int16_t>(2), {}},
  };
  return cases;
}

TEST(ConvertValueTest, EveryTypeCodeWithAndWithoutTheFactor) {
  for (const ConvertCase& c : ConvertCases()) {
    SCOPED_TRACE(c.what);
    // Only the stored type varies. The read type is 0 because the value already arrives typed, and
    // kind 13 stays even for 8-byte types: these rows expect the full stored width whatever the
    // kind, while fitting the item is tested on DecodeEntry.
    DataDescriptorEntry entry = Entry(0, c.storedType, 1, 13, 0);
    if (!c.factor.empty()) {
      // Or-ed in, so flags that Entry may have set survive.
      entry.flags |= kDescriptorScaled;
      // The factor is copied as raw bytes in the stored type's width, so a row whose factor had
      // another width would be misread.
      std::memcpy(entry.factor.bytes, c.factor.data(), c.factor.size());
    }
    // Four guard bytes in front, up to eight for the widest value, and at least four behind.
    uint8_t destination[16];
    // Has to be the same pattern that ValueSlots::Untouched looks for, or the guard checks below
    // would fail on bytes nobody wrote.
    std::memset(destination, 0xCC, sizeof destination);
    c.convert(entry, destination + 4);
    if (c.expected.empty()) {
      EXPECT_TRUE(ValueSlots::Untouched(destination, sizeof destination));
      continue;
    }
    EXPECT_EQ(std::vector<uint8_t>(destination + 4, destination + 4 + c.expected.size()), c.expected);
    // Only the stored type's bytes are written.
    EXPECT_TRUE(ValueSlots::Untouched(destination, 4));
    // Twelve bytes follow the start of the value, so a u16 leaves ten to check and a u64 four. A
    // value stored too wide shows up here, as the comparison above looks only at the expected
    // length.
    EXPECT_TRUE(ValueSlots::Untouched(destination + 4 + c.expected.size(), 12 - uint32_t(c.expected.size())));
  }
}

// The factor counts only with its flag.
TEST(ConvertValueTest, AFactorWithoutItsFlagIsNotApplied) {
  // The same input as the table's 16 times 0.5 row, which gives 8; without the flag the result
  // must stay 16.
  DataDescriptorEntry entry = Entry(6, CoeValueType::F32, 1, 13, 0);
  const float half = 0.5f;
  std::memcpy(entry.factor.bytes, &half, sizeof half);
  float value = 0;
  ModuleDataProvider::ConvertValue(uint16_t{16}, entry, &value);
  EXPECT_EQ(value, 16.0f);
  // Nothing is asserted here; the call just has to return without writing through the null
  // pointer.
  ModuleDataProvider::ConvertValue(uint16_t{16}, entry, nullptr);  // no destination: nothing
}

// --- DecodeEntry --------------------------------------------------------------------

struct DecodeCase {
  const char* what;
  std::vector<uint8_t> answer;
  // Arguments in order: read type, stored type, subindex, kind, offset in the answer and, for
  // bits, the bit number.
  DataDescriptorEntry entry;
  // May be shorter than the item, and then only these bytes are compared. The 16-byte text row
  // therefore spells out its 0xCC tail to show that nothing is padded.
  std::vector<uint8_t> expected;  // the item's bytes afterwards; empty: untouched
};

const std::vector<DecodeCase>& DecodeCases() {
  // Bit numbers may run past their byte: bit 9 at offset 1 lies in byte 2, outside a two-byte
  // answer. Numbers must fit whole: four bytes at offset 2 need six, so five store nothing. Texts
  // may be cut, either by the answer's end or by the item, as when 36 remaining characters meet an
  // 8-byte item. A text starting exactly at the end counts as not stored.
  static const std::vector<DecodeCase> cases = {
      {"bit 1 of the byte at the offset", {0, 0, 0b10}, Entry(11, 5, 1, 19, 2, 1), {1}},
      {"bit 0 of the same byte", {0, 0, 0b10}, Entry(11, 5, 1, 19, 2, 0), {0}},
      {"bit 7 is the byte's own", {0, 0, 0x80}, Entry(11, 5, 1, 19, 2, 7), {1}},
      {"a bit of a byte beyond the answer", {0, 0xFF}, Entry(11, 5, 1, 19, 1, 9), {}},
      {"a bit scaled into a u32", {0, 0, 1}, Scaled<uint32_t>(Entry(11, 7, 1, 13, 2, 0), 40), Bytes<uint32_t>(40)},
      {"a text as far as the answer holds it", {1, 2, 'N', 'a', 'm', 'e'}, Entry(13, 13, 0, 2, 2),
       {'N', 'a', 'm', 'e', 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
      {"a text longer than its item is cut at the item",
       std::vector<uint8_t>(40, 'x'), Entry(13, 13, 0, 49, 4), std::vector<uint8_t>(8, 'x')},
      {"a text whose offset is the answer's end", {1, 2, 3}, Entry(13, 13, 0, 2, 3), {}},
      {"equal types are copied", AnswerBytes().Put<uint16_t>(0).Put<uint32_t>(0xA1B2C3D4).bytes,
       Entry(7, 7, 1, 25, 2), Bytes<uint32_t>(0xA1B2C3D4)},
      {"equal types not wholly in the answer", {0, 0, 0xD4, 0xC3, 0xB2}, Entry(7, 7, 1, 25, 2), {}},
      {"a u64 at offset 33 needs 41 bytes", std::vector<uint8_t>(40, 1), Entry(8, 8, 0x31, 33, 33), {}},
      {"a u16 scaled into an f32", AnswerBytes().Put<uint16_t>(0).Put<uint16_t>(0x10).bytes,
       Scaled<float>(Entry(6, 9, 1, 17, 2), 0.5f), Bytes<float>(8.0f)},
      {"an i32 into an f32", AnswerBytes().Put<uint16_t>(0).Put<int32_t>(-2000).bytes,
       Scaled<float>(Entry(3, 9, 1, 26, 2), 0.001f), Bytes<float>(-2000.0f * 0.001f)},
      {"a converted value not wholly in the answer", {0, 0, 0x10}, Entry(6, 9, 1, 17, 2), {}},
      {"a stored type wider than the item", AnswerBytes().Put<uint16_t>(0).Put<uint32_t>(7).bytes,
       Entry(7, 10, 1, 13, 2), {}},
      {"an unknown read type", {0, 0, 1, 2, 3, 4}, Entry(12, 7, 1, 13, 2), {}},
      {"a numeric value to the text type", {0, 0, 1, 2, 3, 4}, Entry(7, 13, 1, 13, 2), {}},
      {"a kind without size", {0, 0, 1, 2, 3, 4}, Entry(7, 7, 1, 0, 2), {}},
  };
  return cases;
}

TEST(DecodeEntryTest, ValuesAreTakenWithinTheAnswerAndStoredWithinTheItem) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.what);
    // The item between guard bytes; the answer in a larger buffer whose
    // bytes behind its end must not be read.
    uint8_t memory[64];
    std::memset(memory, ValueSlots::kUntouched, sizeof memory);
    uint8_t* item = memory + 16;
    // The kind, not the stored type, sets the room. It is 0 for the kind without size, and the
    // check behind the item then covers everything after the front guard.
    const uint32_t itemSize = GetDataTypeSize(c.entry.kind);
    std::vector<uint8_t> buffer(c.answer);
    // The extra 64 bytes are real memory, so reading too far yields 0x5A in the result instead of
    // undefined behaviour.
    buffer.resize(c.answer.size() + 64, 0x5A);
    // The reader is told the row's length, not the enlarged buffer's; this is the limit under
    // test.
    MemoryReader answer(buffer.data(), uint32_t(c.answer.size()));

    const bool stored = ModuleDataProvider::DecodeEntry(answer, c.entry, item);
    // The return value has to agree with memory: true exactly when the row expects bytes.
    EXPECT_EQ(stored, !c.expected.empty());
    if (c.expected.empty()) {
      EXPECT_TRUE(ValueSlots::Untouched(memory, sizeof memory));
    } else {
      // Guards the table itself: a longer image would compare bytes beyond the item. Being an
      // ASSERT, it ends the whole test, not just this row.
      ASSERT_LE(c.expected.size(), itemSize);
      EXPECT_EQ(std::vector<uint8_t>(item, item + c.expected.size()), c.expected);
    }
    EXPECT_TRUE(ValueSlots::Untouched(memory, 16));
    // Of the 64 bytes, 48 follow the front guard, so a 16-byte text leaves 32 to check. An item
    // larger than 48 bytes would make this length wrap around.
    EXPECT_TRUE(ValueSlots::Untouched(item + itemSize, uint32_t(sizeof memory - 16 - itemSize)));
  }
}

}  // namespace
}  // namespace providertest
