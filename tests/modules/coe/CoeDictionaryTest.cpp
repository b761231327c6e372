// The three dictionaries of the store against the content tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/util/UtilTestSupport.h"
#include "modules/CoeDictionary.h"

namespace {

using QbIoKyr::DataDescriptorEntry;
using QbIoKyr::DataDescriptorTable;
using QbIoKyr::kDictionarySlotCount;
using QbIoKyr::Core::CoeArena;
using QbIoKyr::Core::CoeDictionaryStore;
using QbIoKyr::Core::CoeSlotTable;
using utiltest::FailAllocationsAfter;
using utiltest::LiveBlocks;

// Compares the built dictionaries, entry by entry, with expected rows written out by hand.
// StandardRows serves the standard and the hall dictionary, Hall45Rows derives the 45-coil content
// from it, and OrdinalOf leads from a row's object to its slot. The store is reached through
// static functions and shared by the whole process, so the fixture creates it before each test and
// destroys it afterwards, checking that no block stays allocated. The lifecycle tests at the end
// work without the fixture and rely on finding no store.
constexpr uint8_t I32 = 3, U8 = 5, U16 = 6, U32 = 7, U64 = 8, F32 = 9, BIT = 11, TEXT = 13;

// One row of the content tables: object, sub-index, kind, parameter id,
// types, offset, bit, factor (0: not scaled).
struct Row {
  uint16_t object;
  uint16_t subIndex;
  // Doubles as the index into the store's parameter id table. Rows may share a kind if they share
  // the id too, as the four rows of kind 40 do.
  uint16_t kind;
  uint32_t pid;
  uint8_t readType;
  // Differs from the read type in the scaled rows, which are read as integers and stored as F32.
  uint8_t storedType;
  uint16_t offset;
  // Tells apart BIT rows of the same byte: 0x8000 has sub-indices 0x2D and 0x2E both at offset 16,
  // as bits 0 and 1.
  uint16_t bit;
  float factor;
};

const float kMilli = 0.001f;
const float kDeci = 0.1f;
// Divided in double and then narrowed. The factor is compared byte by byte, so even the last bit
// has to agree.
const float k1966 = static_cast<float>(1.0 / 1966.0);

// Every entry of the standard dictionary in dictionary order.
std::vector<Row> StandardRows() {
  // Within the larger objects the offsets start at 2 and advance by the size of the read type, not
  // the stored one: 0x8000:2B is a U16 at 12, so the next value is at 14 although both are stored
  // as F32. There is no padding; the U64 of 0x800F follows the bits of byte 32 at offset 33.
  std::vector<Row> rows = {
      {0x1000, 0x00, 1, 0x30802A0, U32, U32, 0, 0, 0},
      {0x1008, 0x00, 2, 0x30802A1, TEXT, TEXT, 0, 0, 0},
      {0x1009, 0x00, 3, 0x30802A2, TEXT, TEXT, 0, 0, 0},
      {0x100A, 0x00, 4, 0x30802A3, TEXT, TEXT, 0, 0, 0},
      {0x8000, 0x1A, 13, 0x30802C3, U32, F32, 2, 0, kMilli},
      {0x8000, 0x1B, 14, 0x30802C4, U32, F32, 6, 0, kMilli},
      {0x8000, 0x29, 15, 0x30802C5, U8, U8, 10, 0, 0},
      {0x8000, 0x2A, 16, 0x30802C6, U8, U8, 11, 0, 0},
      {0x8000, 0x2B, 17, 0x30802C7, U16, F32, 12, 0, kDeci},
      {0x8000, 0x2C, 18, 0x30802C8, U16, F32, 14, 0, kDeci},
      {0x8000, 0x2D, 19, 0x30802C9, BIT, U8, 16, 0, 0},
      {0x8000, 0x2E, 20, 0x30802CA, BIT, U8, 16, 1, 0},
      {0x800F, 0x11, 21, 0x30802CD, U32, F32, 2, 0, kMilli},
      {0x800F, 0x12, 22, 0x30802CE, U32, F32, 6, 0, kMilli},
      {0x800F, 0x13, 23, 0x30802CF, U16, F32, 10, 0, kDeci},
      {0x800F, 0x14, 24, 0x30802D0, U32, F32, 12, 0, kMilli},
      {0x800F, 0x15, 25, 0x30802D1, U32, U32, 16, 0, 0},
      {0x800F, 0x16, 26, 0x30802D2, I32, F32, 20, 0, kMilli},
      {0x800F, 0x17, 27, 0x30802D3, U32, F32, 24, 0, kMilli},
      {0x800F, 0x18, 28, 0x30802D4, U16, U16, 28, 0, 0},
      {0x800F, 0x19, 29, 0x30802D5, U16, U16, 30, 0, 0},
      {0x800F, 0x1B, 30, 0x30802D6, BIT, U8, 32, 0, 0},
      {0x800F, 0x1C, 31, 0x30802D7, BIT, U8, 32, 1, 0},
      {0x800F, 0x1D, 32, 0x30802D8, BIT, U8, 32, 2, 0},
      {0x800F, 0x31, 33, 0x30802D9, U64, U64, 33, 0, 0},
      {0x9000, 0x11, 34, 0x30802B8, U16, F32, 2, 0, kMilli},
      {0x9000, 0x12, 35, 0x30802B9, U16, F32, 4, 0, kMilli},
      {0x9000, 0x13, 36, 0x30802BA, U16, F32, 6, 0, kMilli},
      {0x9000, 0x14, 37, 0x30802BB, U16, F32, 8, 0, kMilli},
      {0x9000, 0x15, 38, 0x30802BC, U16, F32, 10, 0, k1966},
      {0x9000, 0x16, 39, 0x30802BD, U32, U32, 12, 0, 0},
      {0x9000, 0x19, 40, 0x30802BE, U16, F32, 16, 0, kDeci},
      {0x9000, 0x1A, 40, 0x30802BE, U16, F32, 18, 0, kDeci},
      {0x9000, 0x1B, 40, 0x30802BE, U16, F32, 20, 0, kDeci},
      {0x9000, 0x1C, 40, 0x30802BE, U16, F32, 22, 0, kDeci},
      {0x9000, 0x24, 41, 0x30802BF, I32, F32, 24, 0, kMilli},
      {0x9000, 0x25, 42, 0x30802C0, U32, F32, 28, 0, kMilli},
      {0x9000, 0x26, 43, 0x30802C1, I32, F32, 32, 0, kMilli},
      {0x9000, 0x27, 44, 0x30802C2, U64, U64, 36, 0, 0},
  };
  // Fifteen one-byte values at offsets 2 (0x11) to 16 (0x1F), which share one kind and one
  // parameter id.
  for (uint16_t s = 0x11; s <= 0x1F; ++s)
    rows.push_back({0xA000, s, 45, 0x30802CC, U8, U8, static_cast<uint16_t>(s - 0x11 + 2), 0, 0});
  rows.push_back({0xF083, 0x00, 49, 0x30802AF, TEXT, TEXT, 0, 0, 0});
  return rows;
}

// Where the 45-coil dictionary differs: its objects 0x9000 and 0xA000.
std::vector<Row> Hall45Rows() {
  std::vector<Row> rows;
  for (const Row& row : StandardRows()) {
    // The remaining rows keep their offsets: 0x13 is still at 6, although the two values before it
    // are gone.
    if (row.object == 0x9000 && (row.subIndex == 0x11 || row.subIndex == 0x12)) continue;
    // Both objects are appended again below, so that 0xF083 remains last behind the longer 0xA000.
    if (row.object == 0xA000 || row.object == 0xF083) continue;
    rows.push_back(row);
    // The U64 at 36 ends at 44, where the four additional kind 40 values begin: 44, 46, 48 and 50.
    // The object thus has 14 - 2 + 4 = 16 entries.
    if (row.object == 0x9000 && row.subIndex == 0x27) {
      for (uint16_t i = 0; i < 4; ++i)
        rows.push_back({0x9000, static_cast<uint16_t>(0x28 + i), 40, 0x30802BE, U16, F32,
                        static_cast<uint16_t>(44 + 2 * i), 0, kDeci});
    }
  }
  // Spelled out because the sub-indices are not a plain run: 0x3F stands between 0x2E and 0x31.
  // The offset follows the place in the list, so 0x3F, at place 30, gets offset 32.
  const uint16_t subIndices[45] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                                   0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                   0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x3F, 0x31, 0x32, 0x33, 0x34, 0x35,
                                   0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E};
  for (uint16_t i = 0; i < 45; ++i)
    rows.push_back({0xA000, subIndices[i], 45, 0x30802CC, U8, U8, static_cast<uint16_t>(2 + i), 0, 0});
  rows.push_back({0xF083, 0x00, 49, 0x30802AF, TEXT, TEXT, 0, 0, 0});
  return rows;
}

// Ordinal of each object, and the slots that stay empty.
uint16_t OrdinalOf(uint16_t object) {
  switch (object) {
    case 0x1000: return 1;
    case 0x1008: return 2;
    case 0x1009: return 3;
    case 0x100A: return 4;
    case 0x8000: return 8;
    case 0x800F: return 9;
    case 0x9000: return 10;
    case 0xA000: return 11;
    case 0xF083: return 13;
  }
  // The result is used directly as a slot index, so each object named in the rows needs a case
  // above.
  return 0xFFFF;
}
// The complement of the ordinals above: nine objects and these five make up the 14 slots.
const uint32_t kEmptySlots[] = {0, 5, 6, 7, 12};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be taken before Create, as TearDown expects to come back to this count.
    blocksBefore_ = LiveBlocks();
    CoeDictionaryStore::Create();
    store_ = CoeDictionaryStore::Instance();
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    // Also runs after a test that has already destroyed the store; Destroy then finds nothing to
    // do.
    CoeDictionaryStore::Destroy();
    EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
    EXPECT_EQ(CoeDictionaryStore::Dictionary45(), nullptr);
    EXPECT_EQ(CoeDictionaryStore::HallDictionary(), nullptr);
    EXPECT_EQ(CoeDictionaryStore::StandardDictionary(), nullptr);
    EXPECT_EQ(LiveBlocks(), blocksBefore_);
  }

  // The bytes a dictionary takes: its slot table and its records.
  static uint32_t DictionaryBytes(CoeSlotTable* slots) {
    // For the standard content: 112 bytes of slots, 9 headers of 16 and 55 entries of 24 give 112
    // + 144 + 1320 = 1576.
    uint32_t bytes = kDictionarySlotCount * sizeof(CoeSlotTable);
    for (uint32_t i = 0; i < kDictionarySlotCount; ++i)
      if (slots[i]) bytes += sizeof(DataDescriptorTable) + sizeof(DataDescriptorEntry) * slots[i]->entryCount;
    return bytes;
  }

  // Checks the dictionary's slots and every entry against the rows.
  void ExpectDictionary(CoeSlotTable* slots, const std::vector<Row>& rows) {
    ASSERT_NE(slots, nullptr);
    for (uint32_t slot : kEmptySlots) EXPECT_EQ(slots[slot], nullptr) << "slot " << slot;
    uint64_t checked = 0;
    std::vector<const DataDescriptorTable*> seen;
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << "object 0x" << row.object << " sub-index 0x" << row.subIndex);
      const DataDescriptorTable* object = slots[OrdinalOf(row.object)];
      ASSERT_NE(object, nullptr);
      // A change of object restarts the entry count, so the rows of one object have to stand
      // together and in entry order.
      if (seen.empty() || seen.back() != object) {
        seen.push_back(object);
        EXPECT_EQ(object->objectIndex, row.object);
        EXPECT_EQ(object->ordinal, OrdinalOf(row.object));
        // The entries follow the 16-byte header directly.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(object->entries), reinterpret_cast<const uint8_t*>(object) + 16);
        checked = 0;
      }
      // Ends the comparison before an object with too few entries is read past its end. Surplus
      // entries show up in the total below.
      ASSERT_LT(checked, object->entryCount);
      const DataDescriptorEntry& entry = object->entries[checked++];
      EXPECT_EQ(entry.readType, row.readType);
      EXPECT_EQ(entry.storedType, row.storedType);
      EXPECT_EQ(entry.subIndex, row.subIndex);
      EXPECT_EQ(entry.kind, row.kind);
      // Looked up in both directions: kind to parameter id, and the id back to the same kind.
      EXPECT_EQ(store_->PidTable().ids[entry.kind], row.pid);
      EXPECT_EQ(store_->PidTable().IndexOf(row.pid), row.kind);
      EXPECT_EQ(entry.byteOffset, row.offset);
      EXPECT_EQ(entry.bitNumber, row.bit);
      EXPECT_EQ(entry.reserved[0], 0);
      EXPECT_EQ(entry.reserved[1], 0);
      // The factor field is eight bytes wide and an F32 fills the first four. The others have to
      // be zero, as does the whole field of an unscaled entry.
      uint8_t factorBytes[8] = {};
      if (row.factor != 0.0f) {
        EXPECT_EQ(entry.flags, 2);
        std::memcpy(factorBytes, &row.factor, sizeof row.factor);
      } else {
        EXPECT_EQ(entry.flags, 0);
      }
      EXPECT_EQ(std::memcmp(entry.factor.bytes, factorBytes, 8), 0);
    }
    // Every object got exactly the rows' entries.
    uint64_t total = 0;
    // Summed over all slots, so an entry or object that no row mentions is noticed as well.
    for (uint32_t i = 0; i < kDictionarySlotCount; ++i)
      if (slots[i]) total += slots[i]->entryCount;
    EXPECT_EQ(total, rows.size());
    // One for each object; a higher number means that the rows of an object are split up.
    EXPECT_EQ(seen.size(), 9u);
  }

  CoeDictionaryStore* store_ = nullptr;
  int64_t blocksBefore_ = 0;
};

TEST_F(StoreTest, DictionariesTakeTheirBytesOfTheArenaInBuildOrder) {
  const CoeArena& arena = store_->Arena();
  EXPECT_EQ(arena.capacity, 8192u);
  EXPECT_EQ(arena.ownedCapacity, 8192u);
  // 2344 + 1576 + 1576. That requested is the same number shows that no request was turned down.
  EXPECT_EQ(arena.used, 5496u);
  EXPECT_EQ(arena.requested, 5496u);
  EXPECT_EQ(arena.countMismatch, 0);
  auto at = [&](CoeSlotTable* slots) { return reinterpret_cast<uint8_t*>(slots) - arena.block; };
  EXPECT_EQ(at(CoeDictionaryStore::Dictionary45()), 0);
  EXPECT_EQ(at(CoeDictionaryStore::HallDictionary()), 2344);
  EXPECT_EQ(at(CoeDictionaryStore::StandardDictionary()), 2344 + 1576);
  // Counted from the records, independently of the arena's own figures: 112 + 9 x 16 + 87 x 24 =
  // 2344.
  EXPECT_EQ(DictionaryBytes(CoeDictionaryStore::Dictionary45()), 2344u);
  EXPECT_EQ(DictionaryBytes(CoeDictionaryStore::HallDictionary()), 1576u);
  EXPECT_EQ(DictionaryBytes(CoeDictionaryStore::StandardDictionary()), 1576u);
  // The rest of the arena stays zeroed.
  for (uint32_t i = arena.used; i < arena.capacity; ++i) ASSERT_EQ(arena.block[i], 0) << i;
}

TEST_F(StoreTest, StandardDictionaryHoldsEveryEntryOfTheContentTables) {
  ExpectDictionary(CoeDictionaryStore::StandardDictionary(), StandardRows());
}

TEST_F(StoreTest, HallDictionaryIsASeparateCopyOfTheStandardContent) {
  CoeSlotTable* hall = CoeDictionaryStore::HallDictionary();
  CoeSlotTable* standard = CoeDictionaryStore::StandardDictionary();
  ExpectDictionary(hall, StandardRows());
  for (uint32_t i = 0; i < kDictionarySlotCount; ++i) {
    ASSERT_EQ(hall[i] == nullptr, standard[i] == nullptr) << i;
    if (!hall[i]) continue;
    EXPECT_NE(hall[i], standard[i]);
    // Both dictionaries hold the same number of entries, so the length of one serves for the
    // comparison.
    EXPECT_EQ(std::memcmp(hall[i]->entries, standard[i]->entries, sizeof(DataDescriptorEntry) * hall[i]->entryCount), 0);
  }
}

TEST_F(StoreTest, Hall45DictionaryDiffersInObjects9000AndA000) {
  CoeSlotTable* hall45 = CoeDictionaryStore::Dictionary45();
  ExpectDictionary(hall45, Hall45Rows());
  EXPECT_EQ(hall45[10]->entryCount, 16u);
  EXPECT_EQ(hall45[11]->entryCount, 45u);
  uint32_t kind40 = 0;
  for (const DataDescriptorEntry& entry : *hall45[10]) kind40 += entry.kind == 40;
  // Sub-indices 0x19 to 0x1C of the standard content and the added 0x28 to 0x2B.
  EXPECT_EQ(kind40, 8u);
}

TEST_F(StoreTest, ScaledValuesComeOutAsTheNearestF32) {
  // Slot 10 is object 0x9000. Its entries are picked by place, not by sub-index: 4 is 0x15, 0 is
  // 0x11 and 6 is 0x19.
  const DataDescriptorTable* object = CoeDictionaryStore::StandardDictionary()[10];
  const DataDescriptorEntry& perMille = object->entries[4];
  ASSERT_EQ(perMille.subIndex, 0x15);
  // Compared exactly, without a tolerance: a raw value of 1966 has to come out as 1.0 and not as a
  // neighbouring float.
  EXPECT_EQ(1966.0f * perMille.factor.f32, 1.0f);
  EXPECT_EQ(perMille.factor.f32, 1.0f / 1966.0f);
  EXPECT_EQ(object->entries[0].factor.f32, 0.001f);
  EXPECT_EQ(object->entries[6].factor.f32, 0.1f);
}

TEST_F(StoreTest, CreateKeepsAnExistingStoreAndDestroyTwiceIsHarmless) {
  CoeSlotTable* standard = CoeDictionaryStore::StandardDictionary();
  const int64_t blocks = LiveBlocks();
  CoeDictionaryStore::Create();
  EXPECT_EQ(CoeDictionaryStore::Instance(), store_);
  EXPECT_EQ(CoeDictionaryStore::StandardDictionary(), standard);
  // An unchanged count shows that the second Create left no further block behind.
  EXPECT_EQ(LiveBlocks(), blocks);
  CoeDictionaryStore::Destroy();
  CoeDictionaryStore::Destroy();
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
  EXPECT_EQ(LiveBlocks(), blocksBefore_);
}

// Passes only if no earlier test in the process has left a store behind.
TEST(StoreLifecycleTest, NothingBeforeCreate) {
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
  EXPECT_EQ(CoeDictionaryStore::Dictionary45(), nullptr);
  EXPECT_EQ(CoeDictionaryStore::HallDictionary(), nullptr);
  EXPECT_EQ(CoeDictionaryStore::StandardDictionary(), nullptr);
  CoeDictionaryStore::Destroy();
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
}

// The store or its block not had: no store, no dictionaries, nothing raised
// and nothing left allocated; a later Create makes it.
TEST(StoreLifecycleTest, AStoreThatCannotBeHadIsNotThere) {
  const int64_t before = LiveBlocks();
  // With 0 the very first allocation fails; with 1 the first succeeds and the next fails, so what
  // was already obtained has to be given back.
  for (int64_t succeeding : {0, 1}) {
    {
      // Lives in a scope of its own, so that the failures are over before the checks and the later
      // Create.
      FailAllocationsAfter failing(succeeding);
      EXPECT_NO_THROW(CoeDictionaryStore::Create());
    }
    EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr) << succeeding;
    EXPECT_EQ(CoeDictionaryStore::StandardDictionary(), nullptr) << succeeding;
    EXPECT_EQ(LiveBlocks(), before) << succeeding;
  }
  CoeDictionaryStore::Create();
  EXPECT_NE(CoeDictionaryStore::StandardDictionary(), nullptr);
  CoeDictionaryStore::Destroy();
  EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
