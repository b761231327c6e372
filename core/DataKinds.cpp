/*
 * Two constant-size tables describe the data kinds: one packs element size and array flag into a
 * word per kind, the other links kinds to parameter ids. GetDataTypeInfo holds the range check and
 * GetDataTypeSize goes through it, so neither reads past the table. Standard fills the id table in
 * runs of consecutive ids, and IndexOf searches it backwards from id to kind. No state is kept
 * between calls.
 */
#include "core/DataKinds.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t Plain(uint32_t size) { return size; }
// Array(32) gives 0x00010020: the size stays in the low 16 bits, where GetDataTypeSize masks it
// out.
constexpr uint32_t Array(uint32_t size) { return size | kDataKindArrayFlag; }

// Indexed by kind. The three array kinds are 11 (32-byte values), 40 and 45.
constexpr uint32_t kKindTable[kDataKindCount] = {
    Plain(0),                                                  // 0
    Plain(4),                                                  // 1
    Plain(16), Plain(16), Plain(16), Plain(16),                // 2-5
    Plain(1),  Plain(1),  Plain(1),  Plain(1),                 // 6-9
    Plain(2),                                                  // 10
    Array(32),                                                 // 11
    Plain(8),                                                  // 12
    Plain(4),  Plain(4),                                       // 13, 14
    Plain(1),  Plain(1),                                       // 15, 16
    Plain(4),  Plain(4),                                       // 17, 18
    Plain(1),  Plain(1),                                       // 19, 20
    Plain(4),  Plain(4),  Plain(4),  Plain(4),  Plain(4),  Plain(4),  Plain(4),  // 21-27
    Plain(2),  Plain(2),                                       // 28, 29
    Plain(1),  Plain(1),  Plain(1),                            // 30-32
    Plain(8),                                                  // 33
    Plain(4),  Plain(4),  Plain(4),  Plain(4),  Plain(4),  Plain(4),  // 34-39
    Array(4),                                                  // 40
    Plain(4),  Plain(4),  Plain(4),                            // 41-43
    Plain(8),                                                  // 44
    Array(1),                                                  // 45
    Plain(2),  Plain(2),  Plain(2),                            // 46-48
    Plain(8),                                                  // 49
};

}  // namespace

uint32_t GetDataTypeInfo(uint16_t kind) { return kind < kDataKindCount ? kKindTable[kind] : 0; }

uint32_t GetDataTypeSize(uint16_t kind) { return GetDataTypeInfo(kind) & 0xFFFFu; }

CoePidTable CoePidTable::Standard() {
  // Value initialisation zeroes every id, so the kinds that no line below fills, 5 to 12 and 46 to
  // 48, keep 0.
  CoePidTable table{};
  for (uint16_t k = 1; k <= 4; ++k) table.ids[k] = 0x030802A0u + (k - 1);
  // Each run adds the distance from its first kind: kind 15 gets 0x030802C3 + 2 = 0x030802C5.
  for (uint16_t k = 13; k <= 20; ++k) table.ids[k] = 0x030802C3u + (k - 13);
  for (uint16_t k = 21; k <= 33; ++k) table.ids[k] = 0x030802CDu + (k - 21);
  for (uint16_t k = 34; k <= 44; ++k) table.ids[k] = 0x030802B8u + (k - 34);
  table.ids[45] = 0x030802CCu;
  table.ids[49] = 0x030802AFu;
  return table;
}

uint32_t CoePidTable::IndexOf(uint32_t pid) const {
  // A pid of 0 matches index 0 at once, which is the same answer as a search that finds nothing.
  for (uint32_t k = 0; k < kDataKindCount; ++k) {
    if (ids[k] == pid) return k;
  }
  return 0;
}

}  // namespace QbIoKyr
