// The dictionary builder in arenas of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "framework/util/UtilTestSupport.h"
#include "modules/CoeDictionary.h"

namespace {

using QbIoKyr::DataDescriptorEntry;
using QbIoKyr::DataDescriptorTable;
using QbIoKyr::Core::CoeArena;
using QbIoKyr::Core::CoeDictionaryBuilder;
using QbIoKyr::Core::CoeDictionaryStore;
using QbIoKyr::Core::CoeSlotTable;
using utiltest::LiveBlocks;

DataDescriptorEntry Entry(uint16_t subIndex, uint16_t kind) {
  DataDescriptorEntry entry{};
  entry.readType = QbIoKyr::CoeValueType::U8;
  entry.storedType = QbIoKyr::CoeValueType::U8;
  entry.subIndex = subIndex;
  entry.kind = kind;
  return entry;
}

// An arena that owns a block of the given size, freed at the end.
class OwnArena {
 public:
  explicit OwnArena(uint64_t size) { arena.Make(size); }
  ~OwnArena() { arena.Destroy(); }
  bool Untouched() const {
    for (uint64_t i = 0; i < arena.capacity; ++i)
      if (arena.block[i] != 0) return false;
    return true;
  }
  CoeArena arena;
};

// One dictionary of a single object with `entries` of its `count` entries.
CoeSlotTable* BuildOneObject(CoeDictionaryBuilder& builder, CoeArena* arena, uint32_t count, uint32_t entries) {
  builder.Begin(arena);
  builder.CloseObject();
  builder.AddObject(0x8000, 8, count);
  for (uint32_t i = 0; i < entries; ++i) builder.AddEntry(Entry(static_cast<uint16_t>(0x11 + i), 15));
  builder.CloseObject();
  return builder.Finish();
}

TEST(CoeBuilderTest, AWellFormedDictionaryIsAnswered) {
  OwnArena own(1024);
  CoeDictionaryBuilder builder;
  builder.Begin(&own.arena);
  builder.AddObject(0x1000, 1, 1);
  builder.AddEntry(Entry(0, 1));
  builder.CloseObject();
  builder.AddObject(0x1001, 3, 0);  // out of order: the expected ordinal stays
  builder.CloseObject();
  builder.AddObject(0x8000, 2, 2);
  builder.AddEntry(Entry(0x11, 15));
  builder.AddEntry(Entry(0x12, 16));
  builder.CloseObject();
  EXPECT_EQ(builder.NextOrdinal(), 3u);
  CoeSlotTable* slots = builder.Finish();
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(slots), own.arena.block);
  EXPECT_EQ(own.arena.used, 112u + 40u + 16u + 64u);
  EXPECT_EQ(own.arena.requested, own.arena.used);

  const DataDescriptorTable* first = slots[1];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(first), own.arena.block + 112);
  EXPECT_EQ(first->objectIndex, 0x1000);
  EXPECT_EQ(first->entryCount, 1u);
  EXPECT_EQ(first->entries[0].kind, 1);
  const DataDescriptorTable* empty = slots[3];
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->entryCount, 0u);
  EXPECT_EQ(empty->entries, nullptr);
  const DataDescriptorTable* third = slots[2];
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(third), own.arena.block + 112 + 40 + 16);
  EXPECT_EQ(third->entries[1].subIndex, 0x12);
  for (uint32_t slot : {0u, 4u, 13u}) EXPECT_EQ(slots[slot], nullptr);
}

TEST(CoeBuilderTest, AnArenaOfExactlyTheDictionarysBytesIsEnough) {
  OwnArena own(112 + 16 + 24 * 3);
  CoeDictionaryBuilder builder;
  EXPECT_NE(BuildOneObject(builder, &own.arena, 3, 3), nullptr);
  EXPECT_EQ(own.arena.used, own.arena.capacity);
}

// A miscounted object refuses its dictionary and every later one in the
// same arena, even well-formed ones; an arena of its own is not affected.
TEST(CoeBuilderTest, AMiscountedObjectRefusesThisAndEveryLaterDictionary) {
  for (uint32_t entries : {2u, 4u}) {  // one fewer, one more than the count
    SCOPED_TRACE(entries);
    OwnArena own(4096);
    CoeDictionaryBuilder builder;
    EXPECT_NE(BuildOneObject(builder, &own.arena, 3, 3), nullptr);
    EXPECT_EQ(BuildOneObject(builder, &own.arena, 3, entries), nullptr);
    EXPECT_EQ(own.arena.countMismatch, 1);
    EXPECT_EQ(BuildOneObject(builder, &own.arena, 3, 3), nullptr);

    OwnArena fresh(4096);
    EXPECT_NE(BuildOneObject(builder, &fresh.arena, 3, 3), nullptr);
  }
}

TEST(CoeBuilderTest, ADictionaryThatDoesNotFitRefusesItAndTheLaterOnes) {
  OwnArena own(492);
  CoeDictionaryBuilder builder;
  EXPECT_NE(BuildOneObject(builder, &own.arena, 1, 1), nullptr);
  // Its object (256 bytes) does not fit: no record, its entries are dropped.
  EXPECT_EQ(BuildOneObject(builder, &own.arena, 10, 10), nullptr);
  EXPECT_EQ(own.arena.used, 152u + 112u);
  EXPECT_EQ(own.arena.requested, 152u + 112u + 256u);
  EXPECT_EQ(own.arena.countMismatch, 0);
  // This one fits into what is left, but the arena has been over-asked.
  EXPECT_EQ(BuildOneObject(builder, &own.arena, 0, 0), nullptr);
  EXPECT_EQ(own.arena.used, 152u + 112u + 112u + 16u);
}

// Without the 112 bytes of a slot table, a record that would still fit is
// neither made nor filed through the missing table.
TEST(CoeBuilderTest, AnArenaTooSmallForTheSlotTableRefusesWithoutWriting) {
  OwnArena own(100);
  CoeDictionaryBuilder builder;
  builder.Begin(&own.arena);
  builder.AddObject(0x1000, 1, 1);  // 40 bytes, which the arena has
  builder.AddEntry(Entry(0, 1));
  builder.CloseObject();
  EXPECT_EQ(builder.Finish(), nullptr);
  EXPECT_EQ(own.arena.used, 0u);
  EXPECT_EQ(own.arena.requested, 112u + 40u);
  EXPECT_TRUE(own.Untouched());
}

TEST(CoeBuilderTest, AnOrdinalBeyondTheSlotTableRefusesTheDictionary) {
  OwnArena own(1024);
  CoeDictionaryBuilder builder;
  builder.Begin(&own.arena);
  builder.AddObject(0x1000, 14, 1);
  builder.AddEntry(Entry(0, 1));
  builder.CloseObject();
  EXPECT_EQ(builder.Finish(), nullptr);
  EXPECT_EQ(own.arena.used, 112u);
}

TEST(CoeArenaTest, MakeZeroesAndDestroyFreesOnlyAnOwnedBlock) {
  const int64_t before = LiveBlocks();
  CoeArena arena;
  arena.Make(256);
  EXPECT_EQ(arena.capacity, 256u);
  EXPECT_EQ(arena.ownedCapacity, 256u);
  EXPECT_EQ(LiveBlocks(), before + 1);
  arena.Destroy();
  EXPECT_EQ(arena.block, nullptr);
  EXPECT_EQ(arena.capacity, 0u);
  EXPECT_EQ(LiveBlocks(), before);

  // A borrowed block is used but never freed.
  alignas(8) uint8_t borrowed[256] = {};
  CoeArena outside;
  outside.block = borrowed;
  outside.capacity = sizeof borrowed;
  CoeDictionaryBuilder builder;
  EXPECT_NE(BuildOneObject(builder, &outside, 2, 2), nullptr);
  outside.Destroy();
  EXPECT_EQ(outside.block, nullptr);
  EXPECT_EQ(LiveBlocks(), before);
}

TEST(CoeArenaTest, ARequestBeyondTheCountsSaturates) {
  OwnArena own(256);
  CoeDictionaryBuilder builder;
  builder.Begin(&own.arena);
  builder.AddObject(0x1000, 1, 0xFFFFFFFFu);
  EXPECT_EQ(own.arena.requested, 0xFFFFFFFFu);
  builder.AddEntry(Entry(0, 1));
  builder.CloseObject();
  EXPECT_EQ(builder.Finish(), nullptr);
  EXPECT_EQ(own.arena.used, 112u);
}

}  // namespace
