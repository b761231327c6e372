// AdsLocationTables: the walks over the datatypes of a table being built
// that find three kinds of location inside the published data: persistent
// members (with their path steps, sizes and addresses), interface pointers,
// and pointers or references that an online change re-binds. The symbol
// tables run every walk twice, first counting (no output) to size the
// table, then filling the table they allocated; both passes take the same
// path through the types, so the fill writes exactly what was counted.
//
// Downloaded types are not trusted: a walk takes at most kMaxLocationSteps
// nested type steps (members, elements, aliases, array dimensions) and at
// most kMaxLocationVisits visits in all, and stops as soon as its table
// would pass kMaxLocationTableBytes; such a walk fails and the download is
// refused. An element type whose first element holds no location holds
// none in any element, so its other elements are not walked.
//
// The walks only read the new table and write the new tables; they run in
// the request context of a download or online change, never in the cycle,
// and neither allocate nor lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ads/AdsSymbolData.h"

namespace QbIoKyr {

inline constexpr uint32_t kMaxLocationSteps = 64;
inline constexpr uint64_t kMaxLocationVisits = uint64_t(1) << 24;
inline constexpr uint64_t kMaxLocationTableBytes = 0x4000000;  // 64 MiB

// The running totals of a counting pass.
struct LocationCount {
  uint64_t records = 0;
  uint64_t bytes = 0;
};

// Where a filling pass of the persistent table writes: the records from
// cursor up to end, their locations from locations[next] up to capacity.
struct PersistentCursor {
  uint8_t* cursor = nullptr;
  uint8_t* end = nullptr;
  PersistentLocation* locations = nullptr;
  uint32_t next = 0;
  uint32_t capacity = 0;
};

// Where a filling pass of one of the two other tables writes.
struct InterfaceCursor {
  InterfacePointerLocation* table = nullptr;
  uint32_t next = 0;
  uint32_t capacity = 0;
};
struct PointerCursor {
  PointerTableRecord* table = nullptr;
  uint32_t next = 0;
  uint32_t capacity = 0;
};

// One walker per table pass; after a failed walk every further walk of the
// same walker fails at once.
class AdsLocationWalker {
 public:
  explicit AdsLocationWalker(const SymbolData* data) : data_(data) {}

  bool Failed() const { return failed_; }

  // Persistent table. Members of a type (aliases followed) at nesting
  // depth depth: persistent members give value records, members of a
  // persistent type a structural record and the walk of that type one
  // level deeper. Arrays: one structural record per element ("[i,j]") and
  // its element type one level deeper. A bit-valued member's location is
  // its bit address (BitAddressOf: its offset counts bits).
  bool CountPersistentArrayElements(const uint8_t* arrayType, uint32_t depth, LocationCount& count);
  bool CountPersistentMembers(const uint8_t* type, uint32_t depth, LocationCount& count);
  bool FillPersistentArrayElements(const uint8_t* arrayType, uint32_t depth, uint32_t indexGroup, uint64_t offset,
                                   PersistentCursor& out);
  bool FillPersistentMembers(const uint8_t* type, uint32_t depth, uint32_t indexGroup, uint64_t offset,
                             PersistentCursor& out);

  // Interface-pointer table. Array elements: elementsArePointers for an
  // array of interface pointers (one location per element), else each
  // element's type is walked.
  bool CountInterfaceArrayElements(const uint8_t* arrayType, bool elementsArePointers, LocationCount& count);
  bool CountInterfaceMembers(const uint8_t* type, LocationCount& count);
  bool FillInterfaceArrayElements(const uint8_t* arrayType, bool elementsArePointers, uint32_t indexGroup,
                                  uint64_t offset, InterfaceCursor& out);
  bool FillInterfaceMembers(const uint8_t* type, uint32_t indexGroup, uint64_t offset, InterfaceCursor& out);

  // Pointer table: counting when out is none (count.records is then the
  // number of records), filling otherwise. An array of pointers (one record
  // per element, the target size of the element's pointer type), the
  // elements of an array of a type that holds pointers, the members of a
  // type.
  bool WalkPointerArray(const uint8_t* arrayType, uint32_t indexGroup, uint64_t offset, LocationCount& count,
                        PointerCursor* out);
  bool WalkPointerArrayElements(const uint8_t* arrayType, uint32_t indexGroup, uint64_t offset,
                                LocationCount& count, PointerCursor* out);
  bool WalkPointerMembers(const uint8_t* type, uint32_t indexGroup, uint64_t offset, LocationCount& count,
                          PointerCursor* out);

  // The size of what a pointer type points to: 1 for "PVOID", else the
  // size of its base type in the table, 0 when the table lacks it. The
  // pointer type is looked up by name; a name the table lacks is taken
  // apart at its "POINTER TO " / "REFERENCE TO " prefix.
  uint32_t PointerTargetSize(const char* pointerTypeName) const;
  static uint32_t PointerTargetSizeOf(const SymbolData* data, const uint8_t* pointerType, const char* typeName);

  // The record length of one persistent step record (12 + text with its NUL
  // padded to 4 + data padded to 4 + 16 with a GUID).
  static uint64_t PersistentStepBytes(uint32_t textLength, uint32_t dataSize, bool guid);

 private:
  struct Shape;
  enum class Table { kPersistent, kInterface, kPointer };

  bool Enter();
  void Leave() { --depth_; }
  bool Visit();
  bool Fail() {
    failed_ = true;
    return false;
  }
  bool Grow(LocationCount& count, uint64_t records, uint64_t bytes, Table table);
  const uint8_t* Find(const char* name) const;
  const uint8_t* AliasOf(const uint8_t* type) const;
  static bool ShapeOf(const uint8_t* entry, Shape* shape);

  bool PersistentType(const uint8_t* type, uint32_t depth, uint32_t group, uint64_t offset, LocationCount& count,
                      PersistentCursor* out);
  bool PersistentDimension(const uint8_t* arrayType, uint32_t dimension, char* text, size_t textLength,
                           uint32_t depth, uint32_t group, uint64_t offset, LocationCount& count,
                           PersistentCursor* out);
  bool PersistentRecord(uint32_t depth, bool structural, const char* text, size_t textLength, uint32_t dataSize,
                        const uint8_t* guid, uint32_t group, uint64_t offset, LocationCount& count,
                        PersistentCursor* out);

  bool InterfaceType(const uint8_t* type, uint32_t group, uint64_t offset, LocationCount& count,
                     InterfaceCursor* out);
  bool InterfaceArray(const uint8_t* arrayType, bool elementsArePointers, uint32_t group, uint64_t offset,
                      LocationCount& count, InterfaceCursor* out);
  bool InterfaceRecord(uint32_t group, uint64_t offset, LocationCount& count, InterfaceCursor* out);

  bool PointerType(const uint8_t* type, uint32_t group, uint64_t offset, LocationCount& count, PointerCursor* out);
  bool PointerRecord(uint32_t group, uint64_t offset, uint32_t targetSize, LocationCount& count, PointerCursor* out);

  const SymbolData* data_;
  uint32_t depth_ = 0;
  uint64_t visits_ = 0;
  bool failed_ = false;
};

}  // namespace QbIoKyr
