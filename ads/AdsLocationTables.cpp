/*
 * Walks datatype entries recursively and lists where the persistent values, interface pointers and
 * plain pointers inside a type lie, as index group and offset. Each of the three tables has one
 * walk that serves two passes: with a null cursor it only adds to a LocationCount, with a cursor
 * it also writes the records, so both passes follow the same path. Enter and Leave bound the
 * nesting, Visit the number of steps and Grow the table size. Once failed_ is set, Enter and Visit
 * refuse and the walks answer false. A type that is not found is no failure; it just adds nothing.
 */
#include "ads/AdsLocationTables.h"

#include <cstring>

#include "ads/AdsBitAddress.h"
#include "ads/AdsEntries.h"

namespace QbIoKyr {
namespace {

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
constexpr uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

constexpr char kPointerPrefix[] = "POINTER TO ";
constexpr char kReferencePrefix[] = "REFERENCE TO ";

// strncmp stops at the NUL of a text shorter than the prefix, so such a text simply does not
// match. The comparison is case-sensitive.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
bool IsPointerName(const char* name) { return StartsWith(name, kPointerPrefix) || StartsWith(name, kReferencePrefix); }

// Step texts are at most this long: 16 dimensions of 11 characters and a
// member name fit easily; anything longer is refused.
constexpr size_t kStepTextRoom = 480;

// Writes value in decimal ("%ld") at out; answers the characters written.
size_t WriteDecimal(int64_t value, char* out) {
  char digits[24];
  size_t n = 0;
  // Negating in unsigned arithmetic keeps the lowest int64_t value from overflowing.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    // Digits come out lowest first and are copied back in reverse: -12 gives "21" here, then "-12"
    // and the answer 3. No NUL is written, so the caller ends the text itself.
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t at = 0;
  if (value < 0) out[at++] = '-';
  while (n) out[at++] = digits[--n];
  return at;
}

// Properties and static members are left out because their offs is not held inside the parent's
// size by the entry check, so it gives no place in the parent's data.
bool Skipped(uint32_t flags) { return (flags & (kDtFlagProperty | kDtFlagStatic)) != 0; }

// The sub-items of a checked entry, one after the other.
struct SubItems {
  const uint8_t* next;
  uint32_t left;
  // Only the first sub-item is looked up by index; Take then steps on by each entry's own length,
  // which keeps a pass over all of them linear. After the last one next may point behind the
  // sub-items, but left is 0 by then and it is not read.
  explicit SubItems(const uint8_t* type)
      : next(DatatypeSubItemCount(type) ? DatatypeSubItem(type, 0) : nullptr), left(next ? DatatypeSubItemCount(type) : 0) {}
  const uint8_t* Take() {
    if (left == 0 || !next) return nullptr;
    const uint8_t* sub = next;
    next += DatatypeLength(sub);
    --left;
    return sub;
  }
};

}  // namespace

// The array part of an entry: its dimensions, the number of elements of
// all of them and the size of one element.
struct AdsLocationWalker::Shape {
  uint32_t dimensions = 0;
  uint64_t elements = 0;
  uint64_t elementSize = 0;
};

// Answers false for a null entry or one without dimensions, leaving shape as it was. A dimension
// of count 0 gives 0 elements and element size 0, which avoids the division. Example: counts 3 and
// 4 with an entry size of 48 give 12 elements of 4 bytes.
bool AdsLocationWalker::ShapeOf(const uint8_t* entry, Shape* shape) {
  const uint32_t dims = entry ? DatatypeArrayDims(entry) : 0;
  if (dims == 0) return false;
  uint64_t elements = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    const uint8_t* dim = DatatypeArrayDimension(entry, d);
    if (!dim) return false;
    elements *= AdsLoad32(dim + 4);
    // The entry check keeps the product inside 32 bits.
    if (elements > 0xFFFFFFFFull) elements = 0;
  }
  shape->dimensions = dims;
  shape->elements = elements;
  shape->elementSize = elements ? DatatypeSize(entry) / elements : 0;
  return true;
}

// Must match the layout PersistentRecord writes: 12 bytes of header, the text with its NUL padded
// to 4, the data padded to 4, then the GUID. A text of 4 characters with 2 data bytes and a GUID
// takes 12 + 8 + 4 + 16 = 40 bytes.
uint64_t AdsLocationWalker::PersistentStepBytes(uint32_t textLength, uint32_t dataSize, bool guid) {
  return 12 + Pad4(uint64_t(textLength) + 1) + Pad4(dataSize) + (guid ? 16 : 0);
}

// Each true answer needs exactly one Leave. A refusal takes its own step back, because the caller
// then returns without calling Leave.
bool AdsLocationWalker::Enter() {
  if (failed_) return false;
  if (++depth_ > kMaxLocationSteps) {
    --depth_;
    return Fail();
  }
  return true;
}

// Limits total work, which depth alone does not: two nested arrays of 1000 elements are only a few
// levels deep but a million steps. The count is not taken back when a level is left.
bool AdsLocationWalker::Visit() {
  if (failed_) return false;
  if (++visits_ > kMaxLocationVisits) return Fail();
  return true;
}

// The size that is checked depends on the table. Persistent records have varying lengths, so their
// bytes count together with one PersistentLocation each; the other two tables hold fixed-size
// records and bytes plays no part. The sums are raised before the check, so after a refusal count
// includes what was refused.
bool AdsLocationWalker::Grow(LocationCount& count, uint64_t records, uint64_t bytes, Table table) {
  count.records += records;
  count.bytes += bytes;
  uint64_t total = count.bytes;
  if (table == Table::kPersistent) total += count.records * sizeof(PersistentLocation);
  if (table == Table::kInterface) total = count.records * sizeof(InterfacePointerLocation);
  if (table == Table::kPointer) total = count.records * sizeof(PointerTableRecord);
  if (total > kMaxLocationTableBytes || count.records > 0xFFFFFFFFull) return Fail();
  return true;
}

const uint8_t* AdsLocationWalker::Find(const char* name) const {
  return name && *name ? FindDatatypeIn(data_, name) : nullptr;
}

// A base that is a pointer or reference is not followed, so the type is not taken as an alias of
// it. Null also when the base name is empty or not found.
const uint8_t* AdsLocationWalker::AliasOf(const uint8_t* type) const {
  const char* base = DatatypeTypeName(type);
  if (!*base || IsPointerName(base)) return nullptr;
  return Find(base);
}

// With an entry the target is its type name; without one it is what follows the prefix in
// typeName, so "POINTER TO DINT" looks up "DINT". A target of PVOID counts as 1 byte, and 0 means
// that the target is unknown.
uint32_t AdsLocationWalker::PointerTargetSizeOf(const SymbolData* data, const uint8_t* pointerType,
                                                const char* typeName) {
  const char* base = nullptr;
  if (pointerType) {
    base = DatatypeTypeName(pointerType);
  } else if (typeName) {
    if (StartsWith(typeName, kPointerPrefix))
      base = typeName + std::strlen(kPointerPrefix);
    else if (StartsWith(typeName, kReferencePrefix))
      base = typeName + std::strlen(kReferencePrefix);
  }
  if (!base || !*base) return 0;
  if (std::strcmp(base, "PVOID") == 0) return 1;
  const uint8_t* target = FindDatatypeIn(data, base);
  return target ? DatatypeSize(target) : 0;
}

uint32_t AdsLocationWalker::PointerTargetSize(const char* pointerTypeName) const {
  return PointerTargetSizeOf(data_, Find(pointerTypeName), pointerTypeName);
}

// --- persistent table ---------------------------------------------------------

bool AdsLocationWalker::PersistentRecord(uint32_t depth, bool structural, const char* text, size_t textLength,
                                         uint32_t dataSize, const uint8_t* guid, uint32_t group, uint64_t offset,
                                         LocationCount& count, PersistentCursor* out) {
  // Visit and Grow run in both passes, so the fill is held to the same limits as the count. Only
  // after them does a null cursor end the call.
  if (!Visit()) return false;
  const uint64_t length = PersistentStepBytes(uint32_t(textLength), dataSize, guid != nullptr);
  if (!Grow(count, 1, length, Table::kPersistent)) return false;
  if (!out) return true;
  // The fill follows the counted path; a table that would not hold the
  // record means the two passes differ, which the fill refuses.
  if (uint64_t(out->end - out->cursor) < length || out->next >= out->capacity) return Fail();
  // The record is u32 length, u32 data size, u16 flags, u16 text length, then the text from byte
  // 12. The low bits of the flags carry the level of the step in its path.
  uint8_t* record = out->cursor;
  uint16_t flags = uint16_t(depth & kPersistentLevelMask);
  if (structural) flags |= kPersistentDatatypeRecord;
  if (guid) flags |= kPersistentGuidAppended;
  AdsStore32(record, uint32_t(length));
  AdsStore32(record + 4, dataSize);
  AdsStore16(record + 8, flags);
  AdsStore16(record + 10, uint16_t(textLength));
  std::memcpy(record + 12, text, textLength);
  record[12 + textLength] = 0;
  // The GUID lies behind the padded text and the padded data area: with 4 text characters and 2
  // data bytes the data starts at 20 and the GUID at 24. The data area itself is not written here.
  if (guid) std::memcpy(record + 12 + Pad4(textLength + 1) + Pad4(dataSize), guid, 16);
  // The location points into the record buffer, so that buffer must stay where it is for as long
  // as the location is used.
  out->locations[out->next++] = {group, uint32_t(offset), record};
  out->cursor += length;
  return true;
}

// Adds the records for what lies inside type, not one for type itself; the caller has already
// written that step. group and offset are where the data of type begins, and depth is the level
// given to its direct members.
bool AdsLocationWalker::PersistentType(const uint8_t* type, uint32_t depth, uint32_t group, uint64_t offset,
                                       LocationCount& count, PersistentCursor* out) {
  if (!type) return !failed_;
  if (!Enter()) return false;
  bool ok = true;
  if (DatatypeArrayDims(type) != 0) {
    char text[kStepTextRoom + 32];
    text[0] = '[';
    ok = PersistentDimension(type, 0, text, 1, depth, group, offset, count, out);
  } else if (DatatypeSubItemCount(type) == 0) {
    // An alias stands for the type it names.
    if (const uint8_t* alias = AliasOf(type)) ok = PersistentType(alias, depth, group, offset, count, out);
  } else {
    // Errors leave this loop through break or ok, not by return, so that Leave below still pairs
    // with Enter.
    SubItems subs(type);
    while (ok && (subs.left != 0)) {
      const uint8_t* sub = subs.Take();
      if (!sub) break;
      const uint32_t flags = DatatypeFlags(sub);
      if (Skipped(flags)) continue;
      ok = Visit();
      if (!ok) break;
      const size_t nameLength = DatatypeNameLength(sub);
      // Tested before the copy, since the name goes into a fixed buffer behind the leading '.'.
      if (nameLength + 1 > kStepTextRoom) {
        ok = Fail();
        break;
      }
      char text[kStepTextRoom + 2];
      text[0] = '.';
      std::memcpy(text + 1, DatatypeName(sub), nameLength);
      const uint64_t at = offset + DatatypeOffs(sub);
      // A member that is flagged itself is saved whole: one record with its size, and no descent
      // into its type.
      if (flags & kDtFlagPersistentType) {
        const uint8_t* guid = (flags & kDtFlagTypeGuid) ? DatatypeTypeGuid(sub) : nullptr;
        uint32_t valueGroup = group;
        uint64_t valueOffset = at;
        if (flags & kDtFlagBitValues) {
          // The member's offset (and size) count bits from the structure's
          // byte address: it lies at the bit address a path to it resolves
          // to, and the bit group tells the save to take its bits. A group
          // without a bit form gives no address (a path is refused there).
          uint32_t bitGroup = kAdsGroupNotPossible, bitOffset = 0;
          // An offset beyond 32 bits keeps kAdsGroupNotPossible, the same result as a group
          // without a bit form.
          if (offset <= 0xFFFFFFFFull) BitAddressOf(group, uint32_t(offset), DatatypeOffs(sub), &bitGroup, &bitOffset);
          valueGroup = bitGroup;
          valueOffset = bitOffset;
        }
        ok = PersistentRecord(depth, false, text, nameLength + 1, DatatypeSize(sub), guid, valueGroup, valueOffset,
                              count, out);
        continue;
      }
      // The member is not flagged, but its type may be. Then a structural record without data
      // names the step, and the type's own members follow one level deeper, so a parent's record
      // always comes before those of its members.
      const uint8_t* subType = Find(DatatypeTypeName(sub));
      if (!subType || !(DatatypeFlags(subType) & kDtFlagPersistentType)) continue;
      ok = PersistentRecord(depth, true, text, nameLength + 1, 0, nullptr, group, at, count, out) &&
           PersistentType(subType, depth + 1, group, at, count, out);
    }
  }
  Leave();
  return ok && !failed_;
}

bool AdsLocationWalker::PersistentDimension(const uint8_t* arrayType, uint32_t dimension, char* text,
                                            size_t textLength, uint32_t depth, uint32_t group, uint64_t offset,
                                            LocationCount& count, PersistentCursor* out) {
  // Handles one dimension and recurses for the next. text holds the step up to textLength, such as
  // "[" or "[2,", and each index is written over the previous one from there.
  const uint32_t dims = DatatypeArrayDims(arrayType);
  // A dimension of count 0 (here or further in) leaves the array without
  // elements: the outer dimensions are not walked index by index for none.
  for (uint32_t d = dimension; d < dims; ++d)
    if (AdsLoad32(DatatypeArrayDimension(arrayType, d) + 4) == 0) return !failed_;
  if (!Enter()) return false;
  uint64_t elements = 1;
  // Taking the product only up to this dimension makes elementSize the distance between two of its
  // indices. For 24 bytes with bounds 1..2 and 5..7 the outer distance is 24 / 2 = 12 and the
  // inner 24 / 6 = 4, so [2,6] lies at 12 + 4 = 16.
  for (uint32_t d = 0; d <= dimension; ++d) elements *= AdsLoad32(DatatypeArrayDimension(arrayType, d) + 4);
  const uint8_t* dim = DatatypeArrayDimension(arrayType, dimension);
  // The lower bound is read as signed, so arrays may start below zero.
  const int64_t lower = int32_t(AdsLoad32(dim));
  const uint32_t n = AdsLoad32(dim + 4);
  const uint64_t elementSize = elements ? DatatypeSize(arrayType) / elements : 0;
  const bool last = dimension + 1 == dims;
  const uint8_t* elementType = last ? Find(DatatypeTypeName(arrayType)) : nullptr;
  bool ok = true;
  for (uint32_t k = 0; ok && k < n && elements != 0; ++k) {
    // Leaves room for the longest index with its sign and the separator behind it.
    if (textLength + 24 > kStepTextRoom) {
      ok = Fail();
      break;
    }
    size_t length = textLength + WriteDecimal(lower + int64_t(k), text + textLength);
    text[length++] = last ? ']' : ',';
    const uint64_t at = offset + uint64_t(k) * elementSize;
    // An outer index is only part of a step, so it adds no record and keeps the depth. The
    // complete index, such as "[2,6]", makes one record, and the element's members go one level
    // deeper.
    if (!last) {
      ok = Visit() && PersistentDimension(arrayType, dimension + 1, text, length, depth, group, at, count, out);
    } else {
      ok = PersistentRecord(depth, true, text, length, 0, nullptr, group, at, count, out) &&
           PersistentType(elementType, depth + 1, group, at, count, out);
    }
  }
  Leave();
  return ok && !failed_;
}

// Group and offset are passed as 0 because the number and length of the records do not depend on
// where the data lies. The result is added to count, so one count can sum several calls; a null or
// non-array type adds nothing.
bool AdsLocationWalker::CountPersistentArrayElements(const uint8_t* arrayType, uint32_t depth, LocationCount& count) {
  if (!arrayType || DatatypeArrayDims(arrayType) == 0) return !failed_;
  char text[kStepTextRoom + 32];
  text[0] = '[';
  return PersistentDimension(arrayType, 0, text, 1, depth, 0, 0, count, nullptr);
}

bool AdsLocationWalker::CountPersistentMembers(const uint8_t* type, uint32_t depth, LocationCount& count) {
  return PersistentType(type, depth, 0, 0, count, nullptr);
}

// Must get the same type and depth as the counting call. The local count only feeds the size limit
// in Grow; the room left is judged by the cursor, which moves on so that several calls can fill
// one table.
bool AdsLocationWalker::FillPersistentArrayElements(const uint8_t* arrayType, uint32_t depth, uint32_t indexGroup,
                                                    uint64_t offset, PersistentCursor& out) {
  if (!arrayType || DatatypeArrayDims(arrayType) == 0) return !failed_;
  char text[kStepTextRoom + 32];
  text[0] = '[';
  LocationCount count;
  return PersistentDimension(arrayType, 0, text, 1, depth, indexGroup, offset, count, &out);
}

bool AdsLocationWalker::FillPersistentMembers(const uint8_t* type, uint32_t depth, uint32_t indexGroup,
                                              uint64_t offset, PersistentCursor& out) {
  LocationCount count;
  return PersistentType(type, depth, indexGroup, offset, count, &out);
}

// --- interface-pointer table --------------------------------------------------

bool AdsLocationWalker::InterfaceRecord(uint32_t group, uint64_t offset, LocationCount& count, InterfaceCursor* out) {
  // No Visit here: these records are limited by the table size alone.
  if (!Grow(count, 1, 0, Table::kInterface)) return false;
  if (!out) return true;
  if (out->next >= out->capacity) return Fail();
  out->table[out->next++] = {group, uint32_t(offset)};
  return true;
}

// elementsArePointers tells whether each element is itself one record or a type to be searched for
// interface pointers.
bool AdsLocationWalker::InterfaceArray(const uint8_t* arrayType, bool elementsArePointers, uint32_t group,
                                       uint64_t offset, LocationCount& count, InterfaceCursor* out) {
  Shape shape;
  if (!ShapeOf(arrayType, &shape)) return !failed_;
  if (!Enter()) return false;
  bool ok = true;
  if (elementsArePointers) {
    if (!out) {
      // Counting needs no loop when each element is one record; the fill below writes exactly that
      // many.
      ok = Grow(count, shape.elements, 0, Table::kInterface);
    } else {
      for (uint64_t k = 0; ok && k < shape.elements; ++k)
        ok = InterfaceRecord(group, offset + k * shape.elementSize, count, out);
    }
  } else if (const uint8_t* elementType = Find(DatatypeTypeName(arrayType))) {
    for (uint64_t k = 0; ok && k < shape.elements; ++k) {
      const uint64_t before = count.records;
      ok = Visit() && InterfaceType(elementType, group, offset + k * shape.elementSize, count, out);
      // Every element holds what the first one holds.
      if (ok && k == 0 && count.records == before) break;
    }
  }
  Leave();
  return ok && !failed_;
}

bool AdsLocationWalker::InterfaceType(const uint8_t* type, uint32_t group, uint64_t offset, LocationCount& count,
                                      InterfaceCursor* out) {
  // The order of the tests matters: arrays go to InterfaceArray, and a pointer type ends the walk,
  // because what it points to is not part of this data.
  if (!type) return !failed_;
  if (DatatypeArrayDims(type) != 0) return InterfaceArray(type, false, group, offset, count, out);
  if (StartsWith(DatatypeName(type), kPointerPrefix)) return !failed_;
  if (!Enter()) return false;
  bool ok = true;
  if (DatatypeSubItemCount(type) == 0) {
    if (const uint8_t* alias = AliasOf(type)) ok = InterfaceType(alias, group, offset, count, out);
  } else {
    SubItems subs(type);
    while (ok && subs.left != 0) {
      const uint8_t* sub = subs.Take();
      if (!sub) break;
      const uint32_t flags = DatatypeFlags(sub);
      if (Skipped(flags)) continue;
      ok = Visit();
      if (!ok) break;
      // Offsets add up on the way down: a member at 16 in a structure at 100 lies at 116.
      const uint64_t at = offset + DatatypeOffs(sub);
      const uint8_t* subType = Find(DatatypeTypeName(sub));
      if (flags & kDtFlagInterfacePointers) {
        // The member is an interface pointer, or an array of them.
        if (DatatypeArrayDims(sub) != 0)
          ok = InterfaceArray(sub, true, group, at, count, out);
        else if (subType && DatatypeArrayDims(subType) != 0)
          ok = InterfaceArray(subType, true, group, at, count, out);
        else
          ok = InterfaceRecord(group, at, count, out);
      } else if (subType && (DatatypeFlags(subType) & kDtFlagInterfacePointers)) {
        // The flag on the member's type decides whether to descend, which spares the walk whole
        // branches without interface pointers.
        ok = InterfaceType(subType, group, at, count, out);
      }
    }
  }
  Leave();
  return ok && !failed_;
}

bool AdsLocationWalker::CountInterfaceArrayElements(const uint8_t* arrayType, bool elementsArePointers,
                                                    LocationCount& count) {
  return InterfaceArray(arrayType, elementsArePointers, 0, 0, count, nullptr);
}

bool AdsLocationWalker::CountInterfaceMembers(const uint8_t* type, LocationCount& count) {
  return InterfaceType(type, 0, 0, count, nullptr);
}

// The cursor carries the position in the table from call to call, while the local count starts at
// 0 each time.
bool AdsLocationWalker::FillInterfaceArrayElements(const uint8_t* arrayType, bool elementsArePointers,
                                                   uint32_t indexGroup, uint64_t offset, InterfaceCursor& out) {
  LocationCount count;
  return InterfaceArray(arrayType, elementsArePointers, indexGroup, offset, count, &out);
}

bool AdsLocationWalker::FillInterfaceMembers(const uint8_t* type, uint32_t indexGroup, uint64_t offset,
                                             InterfaceCursor& out) {
  LocationCount count;
  return InterfaceType(type, indexGroup, offset, count, &out);
}

// --- pointer table ------------------------------------------------------------

bool AdsLocationWalker::PointerRecord(uint32_t group, uint64_t offset, uint32_t targetSize, LocationCount& count,
                                      PointerCursor* out) {
  // As for interface pointers, the capacity is tested only in the fill, after the size limit.
  if (!Grow(count, 1, 0, Table::kPointer)) return false;
  if (!out) return true;
  if (out->next >= out->capacity) return Fail();
  PointerTableRecord& record = out->table[out->next++];
  record = PointerTableRecord{};
  // Set after the record is cleared, so resolved starts with all bits set while the fields not
  // named here stay zero.
  record.resolved = ~uint64_t(0);
  record.indexGroup = group;
  record.indexOffset = uint32_t(offset);
  record.targetSize = targetSize;
  return true;
}

// For arrays whose elements are pointers themselves. The target size is looked up once, since it
// is the same for all elements; WalkPointerArrayElements takes the arrays whose elements must be
// searched.
bool AdsLocationWalker::WalkPointerArray(const uint8_t* arrayType, uint32_t indexGroup, uint64_t offset,
                                         LocationCount& count, PointerCursor* out) {
  Shape shape;
  if (!ShapeOf(arrayType, &shape)) return !failed_;
  if (!Enter()) return false;
  // Every element is a pointer of the array's element type.
  const uint32_t target = PointerTargetSize(DatatypeTypeName(arrayType));
  bool ok = true;
  if (!out) {
    ok = Grow(count, shape.elements, 0, Table::kPointer);
  } else {
    for (uint64_t k = 0; ok && k < shape.elements; ++k)
      ok = PointerRecord(indexGroup, offset + k * shape.elementSize, target, count, out);
  }
  Leave();
  return ok && !failed_;
}

bool AdsLocationWalker::WalkPointerArrayElements(const uint8_t* arrayType, uint32_t indexGroup, uint64_t offset,
                                                 LocationCount& count, PointerCursor* out) {
  Shape shape;
  if (!ShapeOf(arrayType, &shape)) return !failed_;
  const uint8_t* elementType = Find(DatatypeTypeName(arrayType));
  if (!elementType) return !failed_;
  if (!Enter()) return false;
  bool ok = true;
  // Elements of 24 bytes with a pointer at 8 give records at 8, 32 and 56 from the start of the
  // array.
  for (uint64_t k = 0; ok && k < shape.elements; ++k) {
    const uint64_t before = count.records;
    ok = Visit() && PointerType(elementType, indexGroup, offset + k * shape.elementSize, count, out);
    // All elements share one type, so if the first adds no record the others cannot either, and a
    // large array of plain values costs a single step.
    if (ok && k == 0 && count.records == before) break;
  }
  Leave();
  return ok && !failed_;
}

bool AdsLocationWalker::WalkPointerMembers(const uint8_t* type, uint32_t indexGroup, uint64_t offset,
                                           LocationCount& count, PointerCursor* out) {
  return PointerType(type, indexGroup, offset, count, out);
}

bool AdsLocationWalker::PointerType(const uint8_t* type, uint32_t group, uint64_t offset, LocationCount& count,
                                    PointerCursor* out) {
  if (!type) return !failed_;
  if (DatatypeArrayDims(type) != 0) return WalkPointerArrayElements(type, group, offset, count, out);
  if (!Enter()) return false;
  bool ok = true;
  if (DatatypeSubItemCount(type) == 0) {
    // The pointer test must come before the alias: a pointer entry names its target as its type,
    // and following that would search the target's members as if they lay here.
    if (IsPointerName(DatatypeName(type)))
      ok = PointerRecord(group, offset, PointerTargetSizeOf(data_, type, DatatypeName(type)), count, out);
    else if (const uint8_t* alias = AliasOf(type))
      ok = PointerType(alias, group, offset, count, out);
  } else {
    SubItems subs(type);
    while (ok && subs.left != 0) {
      const uint8_t* sub = subs.Take();
      if (!sub) break;
      const uint32_t flags = DatatypeFlags(sub);
      if (Skipped(flags)) continue;
      ok = Visit();
      if (!ok) break;
      const uint64_t at = offset + DatatypeOffs(sub);
      const uint8_t* subType = Find(DatatypeTypeName(sub));
      // Dimensions on the member itself are taken first, then those of a named array type; without
      // either the member is a single pointer.
      if (flags & kDtFlagPointerDatatype) {
        if (DatatypeArrayDims(sub) != 0)
          ok = WalkPointerArray(sub, group, at, count, out);
        else if (subType && DatatypeArrayDims(subType) != 0)
          ok = WalkPointerArray(subType, group, at, count, out);
        else
          ok = PointerRecord(group, at, PointerTargetSizeOf(data_, subType, DatatypeTypeName(sub)), count, out);
      } else if (subType && (DatatypeFlags(subType) & kDtFlagPointerDatatype)) {
        // The member is no pointer, but its type is flagged, so the search goes on inside it at
        // the member's offset.
        ok = PointerType(subType, group, at, count, out);
      }
    }
  }
  Leave();
  return ok && !failed_;
}

}  // namespace QbIoKyr
