// The kind table, the CoE id table and the descriptor records' layout.
#include "core/DataKinds.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>

namespace coretest {
namespace {

using namespace QbIoKyr;

// Checks the lookups that turn a data kind into its item size and a CoE id into its kind, and the
// memory layout of the descriptor records. The expected sizes are kept as runs of kinds with
// inclusive ends, which the first test expands and compares with the three lookup functions. The
// id tests work on the standard table in both directions, and the layout tests read raw bytes and
// addresses, so a moved field fails them.
struct KindRun {
  uint16_t first;
  uint16_t last;
  uint32_t size;
  bool array;
};

// The sizes by kind, written as runs so that every kind 0 to 49 is covered once.
constexpr KindRun kRuns[] = {
    {0, 0, 0, false},   {1, 1, 4, false},   {2, 5, 16, false},  {6, 9, 1, false},   {10, 10, 2, false},
    {11, 11, 32, true}, {12, 12, 8, false}, {13, 14, 4, false}, {15, 16, 1, false}, {17, 18, 4, false},
    {19, 20, 1, false}, {21, 27, 4, false}, {28, 29, 2, false}, {30, 32, 1, false}, {33, 33, 8, false},
    {34, 39, 4, false}, {40, 40, 4, true},  {41, 43, 4, false}, {44, 44, 8, false}, {45, 45, 1, true},
    {46, 48, 2, false}, {49, 49, 8, false},
};

// The info word carries the size in its low half and the array flag in bit 16, so kind 11 gives
// 0x10020 and kind 12 gives 8. A gap or overlap between runs stops the test at the first
// assertion, and the last run must end just before kDataKindCount.
TEST(DataKinds, EveryKindHasItsSizeAndArrayFlag) {
  uint16_t expectedNext = 0;
  for (const KindRun& run : kRuns) {
    ASSERT_EQ(run.first, expectedNext);
    for (uint16_t k = run.first; k <= run.last; ++k) {
      EXPECT_EQ(GetDataTypeSize(k), run.size) << "kind " << k;
      EXPECT_EQ(GetDataTypeInfo(k), run.size | (run.array ? 0x10000u : 0u)) << "kind " << k;
      EXPECT_EQ(IsArrayDataKind(k), run.array) << "kind " << k;
    }
    expectedNext = run.last + 1;
  }
  EXPECT_EQ(expectedNext, kDataKindCount);
}

TEST(DataKinds, KindsBeyondTheTableHaveNothing) {
  for (uint16_t k : {uint16_t{50}, uint16_t{51}, uint16_t{0x100}, uint16_t{0xFFFF}}) {
    EXPECT_EQ(GetDataTypeSize(k), 0u) << k;
    EXPECT_EQ(GetDataTypeInfo(k), 0u) << k;
    EXPECT_FALSE(IsArrayDataKind(k)) << k;
  }
}

TEST(CoePidTable, IndexOfFindsTheKindOfEveryListedId) {
  const CoePidTable table = CoePidTable::Standard();
  struct Case {
    uint32_t pid;
    uint32_t kind;
  };
  const Case cases[] = {
      {0x030802A0, 1},  {0x030802A3, 4},  {0x030802C3, 13}, {0x030802CA, 20}, {0x030802CD, 21},
      {0x030802D9, 33}, {0x030802B8, 34}, {0x030802BE, 40}, {0x030802C2, 44}, {0x030802CC, 45},
      {0x030802AF, 49},
  };
  for (const Case& c : cases) EXPECT_EQ(table.IndexOf(c.pid), c.kind) << std::hex << c.pid;
}

// Zero is the answer for "not found" and is also kind 0, whose size is 0. The ids tried lie in
// gaps between listed ones: 0x030802CB, for example, sits between 0x030802CA (kind 20) and
// 0x030802CC (kind 45).
TEST(CoePidTable, IdsOutsideTheTableAnswerZero) {
  const CoePidTable table = CoePidTable::Standard();
  EXPECT_EQ(table.IndexOf(0), 0u);
  EXPECT_EQ(table.IndexOf(0x030802CB), 0u);
  for (uint32_t pid = 0x030802A4; pid <= 0x030802AE; ++pid) EXPECT_EQ(table.IndexOf(pid), 0u) << std::hex << pid;
  for (uint32_t pid = 0x030802B0; pid <= 0x030802B7; ++pid) EXPECT_EQ(table.IndexOf(pid), 0u) << std::hex << pid;
}

TEST(CoePidTable, KindsWithoutADictionaryEntryHaveNoIdAndTheIdsAreDistinct) {
  const CoePidTable table = CoePidTable::Standard();
  for (uint16_t k : {0, 5, 6, 7, 8, 9, 10, 11, 12, 46, 47, 48}) EXPECT_EQ(table.ids[k], 0u) << k;
  std::set<uint32_t> seen;
  for (uint32_t id : table.ids) {
    // Zero marks a kind without an id and occurs many times, so it is left out of the check for
    // duplicates.
    if (id == 0) continue;
    EXPECT_TRUE(seen.insert(id).second) << std::hex << id;
  }
  // Of the 50 kinds, the 12 listed above have no id, which leaves 38.
  EXPECT_EQ(seen.size(), 38u);
  for (uint32_t id : seen) EXPECT_EQ(table.ids[table.IndexOf(id)], id);
}

TEST(DataDescriptorTable, EntriesFollowTheSixteenByteHeader) {
  struct Object {
    DataDescriptorTable header;
    DataDescriptorEntry entries[2];
  } object{};
  object.header.objectIndex = 0x8000;
  object.header.ordinal = 8;
  object.header.entryCount = 2;
  object.header.entries = object.entries;
  EXPECT_EQ(reinterpret_cast<unsigned char*>(object.header.entries) - reinterpret_cast<unsigned char*>(&object),
            16);
  int visited = 0;
  for (DataDescriptorEntry& entry : object.header) {
    (void)entry;
    ++visited;
  }
  EXPECT_EQ(visited, 2);

  // An object without entries may hold a null pointer; begin and end must then be equal so that a
  // range loop runs zero times.
  DataDescriptorTable empty{0x1000, 1, 0, nullptr};
  EXPECT_EQ(empty.begin(), empty.end());
}

TEST(DataDescriptorEntry, FlagByteAndFieldsSitWhereTheDecoderReadsThem) {
  DataDescriptorEntry entry{};
  entry.flags = kDescriptorScaled;
  entry.kind = 40;
  entry.byteOffset = 18;
  entry.bitNumber = 1;
  entry.factor.f32 = 0.1f;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&entry);
  EXPECT_EQ(bytes[2], 0x02);  // the flag byte
  EXPECT_EQ(bytes[3], 0x00);
  // The 16-bit fields are put together low byte first, which ties the expected layout to
  // little-endian storage.
  EXPECT_EQ(bytes[6] | bytes[7] << 8, 40);
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 18);
  EXPECT_EQ(bytes[10] | bytes[11] << 8, 1);
  float factor = 0;
  std::memcpy(&factor, bytes + 16, 4);
  EXPECT_EQ(factor, 0.1f);
}

}  // namespace
}  // namespace coretest
