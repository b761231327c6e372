// Data kinds of the modules' CoE values and the records that describe them.
//
// A data kind (1 to 49) names one value a module reads from its terminal's
// object dictionary: its element size, whether a module keeps several of
// them as an array, and the module parameter id under which it is answered.
// The module data store sizes its regions from the kind table, the CoE
// reader fills them through the descriptor tables, and the module
// parameters find the kind of an id through the CoE id table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

// Kinds 0 to 49; kind 0 has size 0 and names no value.
inline constexpr uint16_t kDataKindCount = 50;
// Bit 16 of a kind-table entry: the kind's values form an array per module.
inline constexpr uint32_t kDataKindArrayFlag = 0x00010000u;

// Element size of the kind in bytes; 0 for kinds outside the table.
uint32_t GetDataTypeSize(uint16_t kind);
// The whole kind-table entry: size in the low 16 bits, the array flag in
// bit 16; 0 for kinds outside the table.
uint32_t GetDataTypeInfo(uint16_t kind);
inline bool IsArrayDataKind(uint16_t kind) { return (GetDataTypeInfo(kind) & kDataKindArrayFlag) != 0; }

// The module parameter id of every kind (0 for kinds without one). Index 0
// holds id 0, so IndexOf answering 0 always means "not a CoE id".
struct CoePidTable {
  uint32_t ids[kDataKindCount];

  // The table filled with the ids of the system's CoE parameters.
  static CoePidTable Standard();
  // The first kind whose id equals pid, 0 when there is none.
  uint32_t IndexOf(uint32_t pid) const;
};

// Value types of a descriptor entry: how the terminal sends a value (read
// type) and how the system keeps it (stored type).
namespace CoeValueType {
inline constexpr uint8_t I8 = 1;
inline constexpr uint8_t I16 = 2;
inline constexpr uint8_t I32 = 3;
inline constexpr uint8_t I64 = 4;
inline constexpr uint8_t U8 = 5;
inline constexpr uint8_t U16 = 6;
inline constexpr uint8_t U32 = 7;
inline constexpr uint8_t U64 = 8;
inline constexpr uint8_t F32 = 9;
inline constexpr uint8_t F64 = 10;
inline constexpr uint8_t Bit = 11;   // one bit of the byte at the offset, kept as u8 0 or 1
inline constexpr uint8_t Text = 13;  // bytes copied as they are
}  // namespace CoeValueType

// Bit of DataDescriptorEntry::flags: the converted value is multiplied by
// the entry's factor.
inline constexpr uint16_t kDescriptorScaled = 0x0002u;

// One value of a dictionary object: where it sits in the terminal's answer
// and which kind of the module's data it fills.
struct DataDescriptorEntry {
  uint8_t readType;
  uint8_t storedType;
  uint16_t flags;        // the low byte is the flag byte of the answer decoder
  uint16_t subIndex;
  uint16_t kind;         // 1 to 49
  uint16_t byteOffset;   // of the value in the answer
  uint16_t bitNumber;    // for read type Bit
  uint16_t reserved[2];
  // The factor in the stored type: f32 in the first four bytes, f64, or an
  // integer of the stored width in its first bytes; 0 when not scaled.
  union {
    uint8_t bytes[8];
    float f32;
    double f64;
    int64_t i64;
    uint64_t u64;
  } factor;
};
static_assert(sizeof(DataDescriptorEntry) == 24);
static_assert(offsetof(DataDescriptorEntry, kind) == 6);
static_assert(offsetof(DataDescriptorEntry, byteOffset) == 8);
static_assert(offsetof(DataDescriptorEntry, bitNumber) == 10);
static_assert(offsetof(DataDescriptorEntry, factor) == 16);

// One object of a module's dictionary: a 16-byte header directly followed
// by its entries. A dictionary is 14 such pointers indexed by the object's
// ordinal, null where the family has no object.
class DataDescriptorTable {
 public:
  uint16_t objectIndex;   // CoE object index
  uint16_t ordinal;       // 0 to 13, the request kind of the object
  uint32_t entryCount;
  DataDescriptorEntry* entries;  // null when entryCount is 0, else this + 1

  DataDescriptorEntry* begin() const { return entries; }
  DataDescriptorEntry* end() const { return entries ? entries + entryCount : entries; }
};
static_assert(sizeof(DataDescriptorTable) == 16);

inline constexpr uint32_t kDictionarySlotCount = 14;

}  // namespace QbIoKyr
