// Persistent values of CAdsWatchServerR0: the save into the persistent
// table, the restore of a persistent-data stream and of the table itself
// (by name, and member by member through the old datatypes where a type
// changed), the persistent-table writers, the datatype table read from a
// stream and the snapshot of all symbol values.
//
// Records and datatypes read from a stream are a previous run's and are
// checked before use: a record's name, value and GUID must lie inside its
// length, paths must fit the work area, old datatype entries must pass the
// entry check, and every walk over old types ends after 64 alias or nesting
// steps and at the end of the old data.
//
// All of it runs in the request context or while the runtime restores
// persistent data, never in the cycle.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ads/AdsBitAddress.h"
#include "ads/AdsEntries.h"
#include "ads/CAdsWatchServerPersistent.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/util/ByteStreamWriter.h"
#include "qb/QbPersistent.h"

namespace QbIoKyr {

// A record starts with a 12-byte header: data size at 4, flags at 8, name length at 10, then the
// name. The view is filled step by step, so callers must test nameInside before using name and
// dataInside before using data or guid. A record under 12 bytes comes back with nothing but its
// length set, while a bad name still leaves dataSize, flags and depth readable.
PersistentRecordView ViewPersistentRecord(const uint8_t* record, uint32_t length) {
  PersistentRecordView view;
  view.length = length;
  if (!record || length < 12) return view;
  view.dataSize = AdsLoad32(record + 4);
  view.flags = AdsLoad16(record + 8);
  view.depth = view.flags & kPersistentLevelMask;
  const uint32_t nameLength = AdsLoad16(record + 10);
  const char* name = reinterpret_cast<const char*>(record + 12);
  // The name ends with its NUL where its length says, inside the record.
  if (uint64_t(12) + nameLength < length && name[nameLength] == '\0' && !std::memchr(name, 0, nameLength)) {
    view.name = name;
    view.nameLength = nameLength;
    view.nameInside = true;
  } else {
    return view;
  }
  const uint64_t dataAt = PersistentRecordDataOffset(nameLength);
  // The sum is formed in 64 bits, so a dataSize close to 2^32 cannot wrap round and pass as inside
  // the record.
  if (dataAt + view.dataSize <= length) {
    view.data = record + dataAt;
    view.dataInside = true;
  }
  if (view.dataInside && (view.flags & kPersistentGuidAppended)) {
    // The GUID begins at the next multiple of 4 counted from the start of the value: after a value
    // of 5 bytes it lies at dataAt + 8, after one of 8 bytes also at dataAt + 8.
    const uint64_t guidAt = dataAt + ((uint64_t(view.dataSize) + 3) & ~uint64_t(3));
    if (guidAt + 16 <= length)
      view.guid = record + guidAt;
    else
      view.dataInside = false;  // the GUID it announces runs past the record
  }
  return view;
}

namespace {

constexpr uint32_t kGroupValueMasked = 0xF018;
// Handles with this bit are given back with ReleaseDynamicHandle once the restore has used them;
// handles without it are left alone.
constexpr uint32_t kDynamicHandleBit = 0x800000;
// Alias steps and nesting steps of RestoreOldValue draw on this one limit, because the count is
// handed down through the recursion. Old types that name each other in a circle therefore end the
// walk instead of exhausting the stack.
constexpr uint32_t kMostTypeSteps = 64;

bool IsDynamic(uint32_t handle) { return (handle & kDynamicHandleBit) != 0; }

// Bytes a bit value of count bits from bit bitPosition (0-7) of its
// first byte spans.
uint64_t BitSpan(uint64_t count, uint32_t bitPosition) { return (uint64_t(bitPosition) + count + 7) / 8; }

// The GUID an entry (a datatype or a sub-item) carries, none without.
const uint8_t* ItemGuid(const uint8_t* item) {
  return item && (DatatypeFlags(item) & kDtFlagTypeGuid) ? DatatypeTypeGuid(item) : nullptr;
}

// Two missing GUIDs count as equal, one missing GUID as a difference. Old and present values that
// both lack a GUID are thus written directly, and the size check of the write decides.
bool SameGuid(const uint8_t* a, const uint8_t* b) {
  if (!a || !b) return !a && !b;
  return std::memcmp(a, b, 16) == 0;
}

// Old datatypes lie in stream order: searched one by one.
const uint8_t* OldTypeByGuid(const SymbolData* old, const uint8_t* guid) {
  if (!old || !guid) return nullptr;
  for (uint32_t i = 0; i < old->nDatatypes; ++i) {
    const uint8_t* type = old->datatypeIndex[i].entry;
    const uint8_t* own = ItemGuid(type);
    if (own && std::memcmp(own, guid, 16) == 0) return type;
  }
  return nullptr;
}

// An empty name finds nothing, so an entry that names no type leads nowhere. Case is ignored, and
// with duplicate names the first entry in stream order wins.
const uint8_t* OldTypeByName(const SymbolData* old, const char* name) {
  if (!old || !name || !*name) return nullptr;
  for (uint32_t i = 0; i < old->nDatatypes; ++i) {
    const uint8_t* type = old->datatypeIndex[i].entry;
    if (CompareNamesNoCase(name, DatatypeName(type)) == 0) return type;
  }
  return nullptr;
}

// Appends n characters at position at of the work area's path; false, with
// the path left at at, when the result would not fit.
bool AppendPath(AdsRestoreWorkArea& work, uint32_t at, const char* text, size_t n, uint32_t* end) {
  // The test is >= and not > because the closing NUL needs a byte too: a text may end at
  // kPathBytes - 1 at the latest. The 64-bit sum keeps a large n from wrapping.
  if (uint64_t(at) + n >= AdsRestoreWorkArea::kPathBytes) {
    if (at < AdsRestoreWorkArea::kPathBytes) work.path[at] = '\0';
    return false;
  }
  std::memcpy(work.path + at, text, n);
  *end = at + uint32_t(n);
  work.path[*end] = '\0';
  return true;
}

// The last entry of a chain.
const AdsDynSymbolArrayEntry* ChainEnd(const AdsDynSymbolArrayEntry& entry) {
  // The step limit ends the walk even if the chain were to lead back into itself; without it the
  // loop would not return. The result is not null, since the entry passed in is its own end when
  // it has no pDeRef.
  const AdsDynSymbolArrayEntry* end = &entry;
  for (uint32_t steps = 0; end->pDeRef && steps < kOnlineChangeScratchEntries; ++steps) end = end->pDeRef;
  return end;
}

// The device form of an ADS code.
uint32_t DeviceCode(uint32_t code) { return code < 0x10000 ? 0x98110000u | code : code; }

// One line of the restore's report: the first failure (or partial restore)
// in full, the others as one count.
struct ReportLine {
  // Room for the longest quoted name plus 120 characters of wording. The writers bound their
  // output by the size of this array, so a longer text is cut, not written past the end.
  char text[kRestoreReportNameMost + 120] = {};
  uint32_t count = 0;
};

// The texts begin with a space because StartLine puts them straight behind a full stop. A code
// without a text, such as kRestoreMalformed, leaves the line ending after "not restored."
const char* ReasonOf(uint32_t code) {
  switch (code) {
    case kRestoreDifferentSize:
      return " Symbol has different size.";
    case kRestoreTypeIncompatible:
      return " Symbol type incompatible.";
    case kRestoreNotFound:
      return " Symbol not found.";
    case kRestoreNotPersistent:
      return " Symbol not persistent anymore.";
    default:
      return "";
  }
}

// The name comes with a length because it may lie in a record without a NUL behind it. A name that
// is too long keeps its first kRestoreReportNameMost - 3 characters; the 4 bytes copied after them
// are three dots and the NUL, which fills the buffer exactly.
void StartLine(ReportLine& line, const char* name, size_t nameLength, const char* what, const char* reason) {
  char quoted[kRestoreReportNameMost + 1];
  if (nameLength > kRestoreReportNameMost) {
    std::memcpy(quoted, name, kRestoreReportNameMost - 3);
    std::memcpy(quoted + kRestoreReportNameMost - 3, "...", 4);
  } else {
    std::memcpy(quoted, name, nameLength);
    quoted[nameLength] = '\0';
  }
  std::snprintf(line.text, sizeof line.text, "Persistent data of symbol '%s' %s.%s", quoted, what, reason);
}

// The count includes the symbol the line already quotes. A count of 1 adds nothing, 2 adds
// "Another symbol", and 5 adds "4 further symbols".
void EndLine(ReportLine& line, const char* what) {
  const size_t used = std::strlen(line.text);
  if (line.count == 2) {
    std::snprintf(line.text + used, sizeof line.text - used, " Another symbol also %s.", what);
  } else if (line.count > 2) {
    std::snprintf(line.text + used, sizeof line.text - used, " %lu further symbols also %s.",
                  static_cast<unsigned long>(line.count - 1), what);
  }
}

// The name a report quotes for a record: the path the restore built, else
// the record's own name as far as it lies inside the record.
void RecordName(const AdsRestoreWorkArea& work, const uint8_t* record, uint32_t length, const char** name,
                size_t* nameLength) {
  // The returned name points into the work area or into the record, so it has to be used before
  // the next record overwrites either one.
  if (work.path[0]) {
    *name = work.path;
    *nameLength = std::strlen(work.path);
    return;
  }
  if (!record || length <= 12) {
    *name = "";
    *nameLength = 0;
    return;
  }
  *name = reinterpret_cast<const char*>(record + 12);
  // The record may be cut off or malformed, so the NUL is searched no further than the record's
  // end; without one, the bytes up to that end are taken as the name.
  const void* nul = std::memchr(*name, 0, length - 12);
  *nameLength = nul ? size_t(static_cast<const char*>(nul) - *name) : length - 12;
}

// The largest record of a table's persistent table.
uint32_t LargestRecord(const SymbolData* data) {
  // The first 4 bytes of a table record hold its length. RestorePersistentData uses the largest of
  // them to decide which stream records are too long to be worth reading; without a table the
  // result is 0.
  if (!data || !data->raw || !data->raw->persistentLocations) return 0;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < data->raw->persistentCount; ++i) {
    const uint8_t* record = data->raw->persistentLocations[i].record;
    if (record && AdsLoad32(record) > largest) largest = AdsLoad32(record);
  }
  return largest;
}

}  // namespace

// --- leaves -------------------------------------------------------------------

uint32_t CAdsWatchServerR0::LeavesOfType(const uint8_t* type) const {
  // The leaves are the unit in which a restore by old type is measured: the callers compare the
  // number written with the number the present type has. A null type counts as one value, a type
  // excluded from persistence as none.
  const SymbolData* data = symbolTables_.Installed();
  // Through aliases to the type that has members or dimensions.
  for (uint32_t steps = 0; type && steps < kMostTypeSteps; ++steps) {
    if (DatatypeArrayDims(type) || DatatypeSubItemCount(type) || !DatatypeTypeNameLength(type)) break;
    const uint8_t* named = FindDatatypeIn(data, DatatypeTypeName(type));
    // An alias to a name the table lacks, or to itself, ends the walk, and the leaves are counted
    // from the entry reached so far.
    if (!named || named == type) break;
    type = named;
  }
  if (!type) return 1;
  if (DatatypeFlags(type) & kDtFlagNoPersistence) return 0;
  return CountValueLeaves(type, data);
}

uint32_t CAdsWatchServerR0::LeavesOfItem(const uint8_t* item) const {
  if (!item) return 1;
  // The lookup by name is compared by pointer, so a sub-item whose member name happens to equal a
  // type's name is not taken for that type.
  const SymbolData* data = symbolTables_.Installed();
  // A table's own datatype, or a sub-item that names its type.
  if (FindDatatypeIn(data, DatatypeName(item)) == item) return LeavesOfType(item);
  const uint32_t flags = DatatypeFlags(item);
  // The sub-item's own flags are judged before its type: an excluded member counts 0 even if its
  // type would have leaves, and a bit member counts 1 without a type lookup.
  if (flags & kDtFlagNoPersistence) return 0;
  if (flags & kDtFlagBitValues) return 1;
  const uint8_t* type = DatatypeTypeNameLength(item) ? FindDatatypeIn(data, DatatypeTypeName(item)) : nullptr;
  return type ? LeavesOfType(type) : 1;
}

// --- restore by old type ----------------------------------------------------------

uint32_t CAdsWatchServerR0::RestoreByOldType(AdsRestoreWorkArea& work, const uint8_t guid[16], const uint8_t* oldData,
                                             uint32_t oldBytes, const SymbolData* oldTypes, bool* stopped) {
  bool ended = false;
  // Both callers that start a walk pass null here; the local flag stands in so that the recursion
  // can read and set *stopped without testing the pointer.
  if (!stopped) stopped = &ended;
  const uint8_t* type = OldTypeByGuid(oldTypes, guid);
  // An old type that cannot be found by its GUID gives 0 leaves, which the callers turn into
  // kRestoreNotFound unless the present type has no leaves either.
  if (!type || !oldData) return 0;
  // Forcing a NUL into the last byte makes the strlen below end inside the work area. The path
  // must already name the target; the walk appends member names and indexes to it, and afterwards
  // it is cut back to what the caller passed.
  work.path[AdsRestoreWorkArea::kPathBytes - 1] = '\0';
  const uint32_t pathLength = uint32_t(std::strlen(work.path));
  const uint32_t leaves = RestoreOldValue(work, pathLength, type, oldData, oldBytes, oldTypes, 0, stopped);
  work.path[pathLength] = '\0';
  return leaves;
}

// Walks a value by its old layout and offers its parts, by name, to the present table through
// RestoreOldItem. The levels share one path buffer, and each cuts it back to pathLength before it
// returns. The result is the number of leaves written; *stopped, once set, ends the loops of the
// outer levels as well.
uint32_t CAdsWatchServerR0::RestoreOldValue(AdsRestoreWorkArea& work, uint32_t pathLength, const uint8_t* oldType,
                                            const uint8_t* oldData, uint64_t oldBytes, const SymbolData* oldTypes,
                                            uint32_t steps, bool* stopped) {
  // Through aliases of the old table to the type with members or
  // dimensions.
  while (oldType && steps < kMostTypeSteps && !DatatypeArrayDims(oldType) && !DatatypeSubItemCount(oldType) &&
         DatatypeTypeNameLength(oldType)) {
    const uint8_t* named = OldTypeByName(oldTypes, DatatypeTypeName(oldType));
    if (!named || named == oldType) break;
    oldType = named;
    ++steps;
  }
  if (!oldType || steps >= kMostTypeSteps) return 0;

  if (const uint16_t dims = DatatypeArrayDims(oldType)) {
    // Worked example: dimensions of 3 and 4 elements give 12 elements, and with a type size of 48
    // each element has 4 bytes. The product is tested in the loop because it is the divisor below.
    uint64_t elements = 1;
    for (uint32_t d = 0; d < dims; ++d) {
      const uint8_t* dimension = DatatypeArrayDimension(oldType, d);
      if (!dimension) return 0;
      elements *= AdsLoad32(dimension + 4);
      if (elements == 0) return 0;  // a dimension without elements
    }
    const bool bits = (DatatypeFlags(oldType) & kDtFlagBitValues) != 0;
    // Bytes per element, bits for an array of bits.
    const uint64_t elementSize = DatatypeSize(oldType) / elements;
    // An element size of 0 means the type claims more elements than it has bytes. For an array of
    // bits the type size counts bits, so one bit per element is the sole layout accepted.
    if (elementSize == 0 || (bits && elementSize != 1)) return 0;
    // The old table may lack the element's type. Type and GUID are then both null, and
    // RestoreOldItem writes the element just where the present one has no GUID either.
    const uint8_t* element = OldTypeByName(oldTypes, DatatypeTypeName(oldType));
    // One running index is shared by the calls for all dimensions. It counts elements in storage
    // order, the last dimension fastest, so no position has to be computed from the single
    // indexes.
    uint64_t index = 0;
    const uint32_t leaves = RestoreArrayTail(work, pathLength, oldType, 0, element, ItemGuid(element), elementSize,
                                             bits, oldData, oldBytes, &index, oldTypes, steps + 1, stopped);
    work.path[pathLength] = '\0';
    return leaves;
  }

  // A base type has no sub-items, so the loop does not run and the result is 0: a base type whose
  // GUID changed is not converted.
  const uint16_t count = DatatypeSubItemCount(oldType);
  uint64_t leaves = 0;
  for (uint32_t k = 0; k < count && !*stopped; ++k) {
    const uint8_t* sub = DatatypeSubItem(oldType, k);
    if (!sub) break;
    const uint32_t flags = DatatypeFlags(sub);
    // These members are passed over before the end check below, so one that lies beyond the old
    // data does not stop the walk for the members after it.
    if (flags & (kDtFlagProperty | kDtFlagStatic | kDtFlagNoPersistence)) continue;
    const bool bits = (flags & kDtFlagBitValues) != 0;
    const uint64_t offs = DatatypeOffs(sub), size = DatatypeSize(sub);
    // For bit members offset and size count bits. The bit at offset 13 ends at (13 + 1 + 7) / 8 =
    // 2 bytes, so the old data must have at least 2 bytes.
    const uint64_t end = bits ? (offs + size + 7) / 8 : offs + size;
    if (end > oldBytes) {
      // The old data ends before this member: the walk ends here.
      *stopped = true;
      break;
    }
    // The position starts from pathLength in each round, which overwrites whatever step a skipped
    // member left in the path.
    uint32_t at = pathLength;
    if (!AppendPath(work, at, ".", 1, &at) || !AppendPath(work, at, DatatypeName(sub), DatatypeNameLength(sub), &at))
      continue;
    const uint8_t* subType = DatatypeTypeNameLength(sub) ? OldTypeByName(oldTypes, DatatypeTypeName(sub)) : nullptr;
    if (subType && (DatatypeFlags(subType) & kDtFlagNoPersistence)) continue;
    if (bits) {
      // Bit members are single bits at their bit offset.
      if (size == 1)
        leaves += RestoreOldItem(work, at, nullptr, ItemGuid(sub), oldData, oldBytes, int64_t(offs), oldTypes, steps,
                                 stopped);
    } else {
      // The member sees no more than its own bytes, so the end checks further down are made
      // against the member's size and not against the whole value. A bit member above gets the
      // whole data instead, because its offset counts from the start.
      leaves += RestoreOldItem(work, at, subType, ItemGuid(sub), oldData + offs, size, -1, oldTypes, steps, stopped);
    }
    work.path[pathLength] = '\0';
  }
  // Needed besides the cut in the loop: a member skipped by continue, or the break at the end of
  // the data, can leave its step behind pathLength.
  work.path[pathLength] = '\0';
  return leaves > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(leaves);
}

// Handles one dimension per call and recurses for the next, so the path grows from "[1," to
// "[1,2]". The elements are restored at the last dimension, where the shared index tells which
// part of the old data belongs to the name just built.
uint32_t CAdsWatchServerR0::RestoreArrayTail(AdsRestoreWorkArea& work, uint32_t pathLength, const uint8_t* oldType,
                                             uint32_t dimension, const uint8_t* element, const uint8_t* elementGuid,
                                             uint64_t elementSize, bool bits, const uint8_t* oldData,
                                             uint64_t oldBytes, uint64_t* index, const SymbolData* oldTypes,
                                             uint32_t steps, bool* stopped) {
  const uint32_t dims = DatatypeArrayDims(oldType);
  const uint8_t* range = DatatypeArrayDimension(oldType, dimension);
  if (!range) return 0;
  // The lower bound is signed: a bound of -1 with 3 elements gives the steps "[-1]", "[0]" and
  // "[1]".
  const int32_t lower = int32_t(AdsLoad32(range));
  const uint32_t count = AdsLoad32(range + 4);
  const bool last = dimension + 1 == dims;
  uint64_t leaves = 0;
  for (uint32_t k = 0; k < count && !*stopped; ++k) {
    // "[%ld," before the first of several dimensions, "%ld," between,
    // "%ld]" after the last.
    char step[32];
    const int n = std::snprintf(step, sizeof step, "%s%ld%s", dimension == 0 ? "[" : "", long(lower) + long(k),
                                last ? "]" : ",");
    uint32_t at = pathLength;
    const bool placed = AppendPath(work, at, step, size_t(n), &at);
    if (!last) {
      if (placed) {
        leaves += RestoreArrayTail(work, at, oldType, dimension + 1, element, elementGuid, elementSize, bits, oldData,
                                   oldBytes, index, oldTypes, steps, stopped);
      } else {
        // The elements below this index cannot be named; their data is
        // passed over.
        uint64_t below = 1;
        // With dimensions of 2, 3 and 4 elements, one index of the first that cannot be named
        // skips 3 * 4 = 12 elements. Without this the later elements would be restored from the
        // data of the skipped ones.
        for (uint32_t d = dimension + 1; d < dims; ++d) below *= AdsLoad32(DatatypeArrayDimension(oldType, d) + 4);
        *index += below;
      }
      work.path[pathLength] = '\0';
      continue;
    }
    // The index advances even if the element's name did not fit, which keeps the following
    // elements on their own data.
    const uint64_t position = (*index)++;
    // Bytes needed up to and including this element: bit 8 needs (8 + 1 + 7) / 8 = 2 bytes, and
    // element 2 of size 4 needs 3 * 4 = 12 bytes.
    const uint64_t end = bits ? (position + 1 + 7) / 8 : (position + 1) * elementSize;
    if (end > oldBytes) {
      *stopped = true;
      break;
    }
    if (placed) {
      if (bits)
        leaves += RestoreOldItem(work, at, nullptr, elementGuid, oldData, oldBytes, int64_t(position), oldTypes, steps,
                                 stopped);
      else
        leaves += RestoreOldItem(work, at, element, elementGuid, oldData + position * elementSize, elementSize, -1,
                                 oldTypes, steps, stopped);
    }
    work.path[pathLength] = '\0';
  }
  return leaves > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(leaves);
}

// Decides about one old part by the name now in the path. If old and present GUID agree, the value
// is written in one piece; if they differ and the old type is known, its members are tried one by
// one; otherwise the part is dropped. A bit of 0 or more selects a single bit of oldData, -1 means
// a value of oldBytes bytes.
uint32_t CAdsWatchServerR0::RestoreOldItem(AdsRestoreWorkArea& work, uint32_t pathLength, const uint8_t* oldType,
                                           const uint8_t* oldGuid, const uint8_t* oldData, uint64_t oldBytes,
                                           int64_t bit, const SymbolData* oldTypes, uint32_t steps, bool* stopped) {
  uint32_t result = kAdsErrorSymbolNotFound;
  const uint32_t handle = GetHandleByName(work.path, pathLength, &result);
  // A name the present table no longer has adds no leaves and leaves *stopped alone, so its
  // neighbours are still restored.
  if (!handle) return 0;
  uint32_t leaves = 0;
  AdsHandleTarget target;
  if (CheckHandle(handle, &target) == kAdsOk) {
    const uint8_t* current = nullptr;
    const uint8_t* currentGuid = nullptr;
    bool targetBits = false;
    // The handle leads either to a symbol of the table or to a dynamic entry. For a symbol its own
    // type GUID takes precedence and the datatype's serves where it has none; for a dynamic entry
    // the last link of its chain describes the value.
    if (target.record) {
      current = target.record->datatype;
      const uint8_t* entry = target.record->entry;
      currentGuid = (SymbolFlags(entry) & kSymFlagTypeGuid) ? SymbolTypeGuid(entry) : ItemGuid(current);
      targetBits = (SymbolFlags(entry) & kSymFlagBitValue) != 0;
    } else {
      const AdsDynSymbolArrayEntry* last = ChainEnd(*target.entry);
      current = last->pDType;
      // An element whose type the table lacks is described by its array.
      if (current && DatatypeArrayDims(current) && last->size < DatatypeSize(current)) current = nullptr;
      currentGuid = ItemGuid(current);
      targetBits = (last->flags & kDynFlagBit) != 0;
    }
    if (SameGuid(oldGuid, currentGuid)) {
      uint32_t r;
      if (bit >= 0) {
        // The single bit is handed over as a byte of 0 or 1: bit 13 is bit 5 of byte 1.
        const uint8_t value = uint8_t((oldData[bit / 8] >> (bit % 8)) & 1);
        r = WriteValueByHandle(kGroupValueMasked, handle, 1, &value);
      } else {
        r = oldBytes <= 0xFFFFFFFFu ? WriteValueByHandle(kGroupValueMasked, handle, uint32_t(oldBytes), oldData)
                                    : kAdsErrorInvalidSize;
      }
      // A successful write counts the leaves of the present type, since the totals it is later
      // compared with are counted from the present types too. A failed write counts none.
      if (r == kAdsOk) leaves = target.record ? LeavesOfType(current) : LeavesOfItem(current);
    } else if (oldType && !targetBits && bit < 0) {
      // The extra step makes nested types count towards the limit. A bit on either side does not
      // get here, as it has no members to descend into.
      leaves = RestoreOldValue(work, pathLength, oldType, oldData, oldBytes, oldTypes, steps + 1, stopped);
    }
  }
  // Released after the descent, so a nested restore holds one handle for each level it is in. The
  // early returns before this point have no handle to give back.
  if (IsDynamic(handle)) ReleaseDynamicHandle(handle);
  work.path[pathLength] = '\0';
  return leaves;
}

// --- one record ------------------------------------------------------------------

uint32_t CAdsWatchServerR0::RestoreByHandle(uint32_t handle, const PersistentRecordView& record,
                                            AdsRestoreWorkArea& work, const SymbolData* oldTypes) {
  AdsHandleTarget target;
  if (CheckHandle(handle, &target) != kAdsOk) return kRestoreNotFound;
  uint32_t targetSize;
  const uint8_t* type = nullptr;
  if (target.entry) {
    const AdsDynSymbolArrayEntry* last = ChainEnd(*target.entry);
    type = last->pDType;
    if (!type) return kRestoreNotFound;
    // For a dynamic entry the persistence mark is read from the type at the end of its chain; a
    // symbol of the table is not tested for one here.
    if (!(DatatypeFlags(type) & kDtFlagPersistentType)) return kRestoreNotPersistent;
    targetSize = last->size;
  } else {
    targetSize = SymbolSize(target.record->entry);
  }
  // The record may be cut off, or its GUID may run past its end. A differing size is reported
  // first because it tells the user more than a malformed record does.
  if (!record.dataInside) return record.dataSize != targetSize ? kRestoreDifferentSize : kRestoreMalformed;
  const uint8_t* typeGuid = ItemGuid(type);
  // The GUIDs are compared when both sides have one. If either is missing, the value is written
  // below and its size decides.
  if (target.entry && record.guid && typeGuid && !SameGuid(record.guid, typeGuid)) {
    if (!oldTypes) return kRestoreTypeIncompatible;
    const uint32_t leaves = RestoreByOldType(work, record.guid, record.data, record.dataSize, oldTypes, nullptr);
    const uint32_t total = LeavesOfItem(type);
    // With 7 leaves in the present type, 7 written is a full restore, 3 a partial one and 0 not
    // found. Equality is tested first, so a type with no leaves at all succeeds with 0 written.
    return leaves == total ? kAdsOk : leaves == 0 ? kRestoreNotFound : kRestorePartly;
  }
  const uint32_t r = WriteValueByHandle(kGroupValueMasked, handle, record.dataSize, record.data);
  if (r == kAdsOk) return kAdsOk;
  // The device form has its top bit set, so it is negative as a signed number; the tally in
  // RestorePersistentData relies on that to tell a failure from a partial restore.
  return r == kAdsErrorInvalidSize ? kRestoreDifferentSize : DeviceCode(r);
}

// Restores one record and keeps state for the next one in symbol, depth and work, so records must
// come in table order, parents before members. A level 0 name of 4 characters sets lengths[0] to
// 4; a level 1 record ".x" is appended there and sets lengths[1] to 6; the next level 1 record
// starts at 4 again. A member's name brings its own separator, as none is inserted.
uint32_t CAdsWatchServerR0::RestorePersistentRecord(const uint8_t* record, uint32_t length, SymbolRecord** symbol,
                                                    uint32_t* depth, AdsRestoreWorkArea* work,
                                                    const SymbolData* oldTypes) {
  // Callers may leave out symbol or depth. Without depth, member records are refused, since the
  // level reached by the previous record is then unknown.
  SymbolRecord* none = nullptr;
  uint32_t noDepth = kRestoreNoPath;
  if (!symbol) symbol = &none;
  if (!depth) depth = &noDepth;
  if (!work) return kRestoreMalformed;
  const PersistentRecordView view = ViewPersistentRecord(record, length);
  const uint32_t level = view.depth;
  if (!view.nameInside) {
    // Nothing below this record can be placed either.
    if (length < 12 || level == 0) {
      *depth = kRestoreNoPath;
      *symbol = nullptr;
      work->path[0] = '\0';
    } else if (*depth != kRestoreNoPath && level <= *depth + 1 && level <= AdsRestoreWorkArea::kDepths) {
      *depth = level - 1;
      // The path goes back to the parent. Further records at this level can still be placed, while
      // members of the broken record are one level too deep for the new depth and are refused.
      if (work->lengths[level - 1] < AdsRestoreWorkArea::kPathBytes) work->path[work->lengths[level - 1]] = '\0';
    }
    return kRestoreMalformed;
  }
  SymbolData* data = symbolTables_.Installed();

  if (level == 0) {
    *symbol = nullptr;
    *depth = kRestoreNoPath;
    work->path[0] = '\0';
    uint32_t end = 0;
    if (!AppendPath(*work, 0, view.name, view.nameLength, &end)) return kRestoreNotFound;
    // Once the name is in the path, depth becomes 0 even if the symbol is then not found or not
    // persistent. Its member records are therefore still placed and judged by their own names.
    work->lengths[0] = uint16_t(end);
    *depth = 0;
    if (!data) return kRestoreNotFound;
    auto* found = const_cast<SymbolRecord*>(FindSymbolRecordIn(data, view.name, false));
    if (!found) return kRestoreNotFound;
    const uint8_t* entry = found->entry;
    const uint32_t flags = SymbolFlags(entry);
    // Interface pointers do not survive a restart.
    if (flags & kSymFlagInterfacePointer) return kAdsOk;
    *symbol = found;
    // Such a record gives its members a path and has no value to write. It counts as restored,
    // which matters because the final state compares that count with the number of records in the
    // table.
    if (view.flags & kPersistentDatatypeRecord) return kAdsOk;
    if (!(flags & kSymFlagPersistent)) return kRestoreNotPersistent;
    const uint32_t size = SymbolSize(entry);
    if (!view.dataInside) return view.dataSize != size ? kRestoreDifferentSize : kRestoreMalformed;
    const uint8_t* symbolGuid = (flags & kSymFlagTypeGuid) ? SymbolTypeGuid(entry) : nullptr;
    // Without old types a differing GUID is not examined here and the sizes below decide, whereas
    // RestoreByHandle answers the same case with kRestoreTypeIncompatible.
    if (view.guid && symbolGuid && oldTypes && !SameGuid(view.guid, symbolGuid)) {
      const uint32_t leaves = RestoreByOldType(*work, view.guid, view.data, view.dataSize, oldTypes, nullptr);
      const uint32_t total = LeavesOfType(found->datatype);
      return leaves == total ? kAdsOk : leaves == 0 ? kRestoreNotFound : kRestorePartly;
    }
    const uint32_t offset = SymbolIndexOffset(entry);
    if (flags & kSymFlagBitValue) {
      // The bits from bit 0 of the value; a record of size 0 carries one
      // bit in its spare bytes.
      const uint8_t* value = view.data;
      uint64_t bits = size;
      if (view.dataSize == 0) {
        // With a data size of 0 the value and the GUID start at the same offset, so the spare byte
        // follows the 16 bytes of a GUID if there is one.
        const uint64_t at = PersistentRecordDataOffset(view.nameLength) + (view.guid ? 16 : 0);
        // dataInside says nothing about this byte: with a size of 0 it also holds when the record
        // ends exactly at the data offset.
        if (at >= length) return kRestoreMalformed;
        value = record + at;
        bits = 1;
      } else if (view.dataSize != size) {
        return kRestoreDifferentSize;
      }
      const uint32_t bit = BitPositionOf(SymbolIndexGroup(entry), offset);
      // The address is requested for the bytes the bits touch, not for their number: 5 bits from
      // bit 6 span (6 + 5 + 7) / 8 = 2 bytes.
      const uint64_t span = BitSpan(bits, bit);
      void* address = span <= 0xFFFFFFFFu ? StaticAddress(*found, uint32_t(span)) : nullptr;
      if (!address) return kRestoreNotFound;
      EnterValueCopy();
      // Bits share their byte with other values, and storing one means rewriting the byte. The
      // lock keeps two such writers from undoing each other's bits; byte values below are copied
      // without it.
      valueLock_.Acquire();
      CopyBits(bits, address, value, bit, 0);
      valueLock_.Release();
      LeaveValueCopy();
      return kAdsOk;
    }
    if (view.dataSize != size) return kRestoreDifferentSize;
    if (size == 0) return kAdsOk;
    void* address = StaticAddress(*found, size);
    if (!address) return kRestoreNotFound;
    // A value whose type is excluded from persistence keeps its present content and still counts
    // as restored.
    if (found->datatype && (DatatypeFlags(found->datatype) & kDtFlagNoPersistence)) return kAdsOk;
    EnterValueCopy();
    if (found->datatype)
      CopyValueSkipping(found->datatype, address, view.data, size);
    else
      std::memcpy(address, view.data, size);
    LeaveValueCopy();
    return kAdsOk;
  }

  // A member record: its step behind the path of its parent.
  if (*depth == kRestoreNoPath || level > *depth + 1) return kRestoreNotFound;
  // lengths has kDepths entries, so a level of kDepths would be written past its end. Depth falls
  // back to the parent's level, which makes deeper records fail the order check above.
  if (level >= AdsRestoreWorkArea::kDepths) {
    *depth = level - 1;
    return kRestoreNotFound;
  }
  uint32_t end = 0;
  if (!AppendPath(*work, work->lengths[level - 1], view.name, view.nameLength, &end)) {
    *depth = level - 1;
    return kRestoreNotFound;
  }
  work->lengths[level] = uint16_t(end);
  *depth = level;
  if (view.flags & kPersistentDatatypeRecord) return kAdsOk;
  if (!data) return kRestoreNotFound;
  uint32_t result = kAdsErrorSymbolNotFound;
  const uint32_t handle = GetHandleByName(work->path, end, &result);
  if (!handle) return kRestoreNotFound;
  const uint32_t r = RestoreByHandle(handle, view, *work, oldTypes);
  if (IsDynamic(handle)) ReleaseDynamicHandle(handle);
  // Leaves the path at exactly this record's name, which the caller quotes in its report if the
  // restore failed.
  work->path[end] = '\0';
  return r;
}

// --- the restore of a stream ----------------------------------------------------------

uint32_t CAdsWatchServerR0::RestorePersistentData(IPersistentDataStream* stream, uint8_t* restoreState,
                                                  const SymbolData* oldTypes) {
  // Set before anything can fail, so a missing stream, a missing table or a lack of memory reports
  // that nothing was restored. The function itself returns kAdsOk in each case; the outcome shows
  // in this state and in the log lines.
  if (restoreState) *restoreState = kRestoreStateNone;
  uint32_t count = 0, present = 0;
  if (stream) stream->ReadU32(&count).ReadU32(&present);
  uint32_t restored = 0, partly = 0;
  ReportLine failed, partial;

  // A null stream leaves present at 0, so no work area is allocated and the block below, which
  // uses the stream, is not entered.
  auto* work = present ? static_cast<AdsRestoreWorkArea*>(AllocPacket(sizeof(AdsRestoreWorkArea))) : nullptr;
  if (work) {
    std::memset(work, 0, sizeof *work);
    // Raised while single records are processed and lowered again before the two summary lines are
    // logged; every path through this block must keep the two in balance.
    ++logSwitch_;
    IPersistentDataSource* source = nullptr;
    if (QbFailed(stream->QueryInterface(IID_IPersistentDataSource, reinterpret_cast<void**>(&source))))
      source = nullptr;
    // Records longer than anything the table could take (plus room for a
    // grown name) are passed over unread.
    const uint64_t longest = uint64_t(LargestRecord(symbolTables_.Installed())) + kRestoreChunkBytes;
    SymbolRecord* symbol = nullptr;
    uint32_t depth = kRestoreNoPath;
    // Sorts results by sign: kAdsOk is a restored record, a positive code a partial restore, a
    // negative one a failure. The name has to be taken at once, because the next record overwrites
    // the path and possibly the record's bytes.
    auto tally = [&](uint32_t code, const uint8_t* record, uint32_t length) {
      if (code == kAdsOk) {
        ++restored;
        return;
      }
      const char* name;
      size_t nameLength;
      RecordName(*work, record, length, &name, &nameLength);
      if (int32_t(code) > 0) {
        if (partial.count++ == 0) StartLine(partial, name, nameLength, "partly restored", "");
        ++partly;
        return;
      }
      if (failed.count++ == 0) StartLine(failed, name, nameLength, "not restored", ReasonOf(code));
    };

    for (uint32_t i = 0; source && i < count; ++i) {
      uint32_t length = 0;
      // A stream that ends holds no further record.
      if (!source->ReadInto(&length, 4)) break;
      if (length > longest) {
        // Counted with its name, then its bytes passed over chunk by chunk.
        work->path[0] = '\0';
        // With the path and depth reset, member records that follow the long one are refused until
        // the next level 0 record starts a new path.
        symbol = nullptr;
        depth = kRestoreNoPath;
        const uint32_t first = length < kRestoreChunkBytes ? length : kRestoreChunkBytes;
        const auto* head = static_cast<const uint8_t*>(source->ReadBytes(first));
        tally(kRestoreDifferentSize, head, head ? first : 0);
        bool ended = !head;
        for (uint64_t rest = length - uint64_t(first); !ended && rest > 0;) {
          const uint32_t chunk = rest < kRestoreChunkBytes ? uint32_t(rest) : kRestoreChunkBytes;
          ended = !source->ReadBytes(chunk);
          rest -= chunk;
        }
        if (ended) break;
        continue;
      }
      const uint8_t* record = nullptr;
      uint8_t* whole = nullptr;
      // ReadBytes is asked for at most kRestoreChunkBytes at a time. A longer record is put
      // together in its own buffer, a shorter one is used where ReadBytes delivered it and must be
      // finished with before the next read.
      if (length > kRestoreChunkBytes) {
        whole = static_cast<uint8_t*>(QbMemAllocateWrapper(length));
        bool complete = whole != nullptr;
        for (uint32_t at = 0; at < length;) {
          const uint32_t chunk = length - at < kRestoreChunkBytes ? length - at : kRestoreChunkBytes;
          const void* bytes = source->ReadBytes(chunk);
          if (!bytes) {
            complete = false;
            break;
          }
          // Without memory the record's bytes are still passed over, so
          // the records behind it are found.
          if (whole) std::memcpy(whole + at, bytes, chunk);
          at += chunk;
        }
        if (!complete) {
          QbMemFreeWrapper(whole);
          continue;
        }
        record = whole;
      } else {
        record = static_cast<const uint8_t*>(source->ReadBytes(length));
        if (!record) continue;
      }
      const uint32_t code = RestorePersistentRecord(record, length, &symbol, &depth, work, oldTypes);
      tally(code, record, length);
      QbMemFreeWrapper(whole);
    }
    FreePacket(work);
    if (source) source->Release();
    --logSwitch_;
  }

  if (failed.count) {
    EndLine(failed, "not restored");
    Log(kAdsLogWarning, "%s", failed.text);
  }
  if (partial.count) {
    EndLine(partial, "partly restored");
    Log(kAdsLogWarning, "%s", partial.text);
  }
  const SymbolData* table = symbolTables_.Installed();
  if (restoreState && table) {
    const uint32_t records = table->raw ? table->raw->persistentCount : 0;
    // For a table of 10 records, 10 restored means all, 7 restored and 1 partly means some, and 0
    // leaves the state at none. A table without persistent records counts as fully restored when
    // nothing was restored.
    if (restored == records)
      *restoreState = kRestoreStateAll;
    else if (restored + partly > 0)
      *restoreState = kRestoreStateSome;
  }
  return kAdsOk;
}

// --- the table's own records ----------------------------------------------------------

uint32_t CAdsWatchServerR0::RestorePersistentTable() {
  SymbolData* data = symbolTables_.Installed();
  if (!data || !data->raw || !data->raw->persistentLocations) return kAdsOk;
  ++logSwitch_;
  auto* work = static_cast<AdsRestoreWorkArea*>(AllocPacket(sizeof(AdsRestoreWorkArea)));
  if (work) {
    std::memset(work, 0, sizeof *work);
    SymbolRecord* symbol = nullptr;
    uint32_t depth = kRestoreNoPath;
    bool skipping = false;
    for (uint32_t i = 0; i < data->raw->persistentCount; ++i) {
      const uint8_t* record = data->raw->persistentLocations[i].record;
      if (!record) continue;
      const uint16_t flags = AdsLoad16(record + 8);
      // A record initialised on reset keeps that value, and so do the
      // records of its members.
      if ((flags & kPersistentLevelMask) == 0) skipping = (flags & kPersistentCopyFlag) != 0;
      if (skipping) continue;
      // The installed table's own records are the source here, each with its length in its first 4
      // bytes. No old types are passed, so nothing is converted member by member, and the result
      // of a single record is not passed on.
      RestorePersistentRecord(record, AdsLoad32(record), &symbol, &depth, work, nullptr);
    }
    FreePacket(work);
  }
  --logSwitch_;
  return kAdsOk;
}

// --- the save ---------------------------------------------------------------------

uint32_t CAdsWatchServerR0::SavePersistentTable(uint32_t mode, void* lockContext, AdsPersistentLockFn enter,
                                                AdsPersistentLockFn leave) {
  // Mode 1 holds the caller's lock over the whole copy, mode 2 takes it around single values, so
  // both need the context and the two functions. Mode 0 can do without them and takes the lock
  // when lockingSwitch_ is set and the functions were given.
  if (mode != 0 && (!lockContext || !enter || !leave)) return kAdsErrorNotPossible;
  SymbolData* data = symbolTables_.Installed();
  if (!data) return kAdsErrorSymbolNotFound;
  SymbolDataRaw* raw = data->raw;
  if (!raw || raw->persistentCount == 0 || !raw->persistentLocations) return kAdsOk;
  const uint32_t n = raw->persistentCount;
  // The addresses first: the hook is not asked inside the caller's lock.
  auto* addresses = static_cast<void**>(QbMemAllocateWrapper(uint64_t(n) * sizeof(void*)));
  if (!addresses) return kAdsErrorOutOfMemory;
  // Entry i belongs to record i of the table, and the copy loop relies on that. An address left
  // null is no error: that record is saved as zeros.
  for (uint32_t i = 0; i < n; ++i) {
    addresses[i] = nullptr;
    const PersistentLocation& location = raw->persistentLocations[i];
    const PersistentRecordView view =
        ViewPersistentRecord(location.record, location.record ? AdsLoad32(location.record) : 0);
    if (!view.dataInside || (view.flags & kPersistentDatatypeRecord)) continue;
    // A bit member of a group without a bit form has no address.
    if (location.indexGroup == kAdsGroupNotPossible) continue;
    const bool bits = IsBitAddressedGroup(location.indexGroup, location.indexOffset);
    const uint64_t bytes =
        bits ? BitSpan(view.dataSize, BitPositionOf(location.indexGroup, location.indexOffset)) : view.dataSize;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) continue;
    uint32_t length = uint32_t(bytes), flags = 0;
    void* address = ResolveAddressHook(location.indexGroup, location.indexOffset, &length, &flags);
    // The hook may report fewer bytes than asked for. Such an address is not kept, since the copy
    // would read past the end of what it stands for.
    if (address && length >= bytes) addresses[i] = address;
  }
  const bool outer = (mode == 1 || lockingSwitch_ != 0) && enter && leave;
  if (outer) enter(lockContext);
  for (uint32_t i = 0; i < n; ++i) {
    const PersistentLocation& location = raw->persistentLocations[i];
    const PersistentRecordView view =
        ViewPersistentRecord(location.record, location.record ? AdsLoad32(location.record) : 0);
    // The same test as in the first loop, so a record skipped there, whose address was not looked
    // up, is not touched here either.
    if (!view.dataInside || (view.flags & kPersistentDatatypeRecord)) continue;
    // The view is read-only because it also serves records from a stream; here the record lies in
    // the installed table and is the target of the copy.
    auto* value = const_cast<uint8_t*>(view.data);
    const uint32_t size = view.dataSize;
    const void* address = addresses[i];
    if (IsBitAddressedGroup(location.indexGroup, location.indexOffset)) {
      // Cleared first so that the unused bits of the last byte are zero: 5 bits clear and use 1
      // byte. The bits are packed from bit 0, which is where RestorePersistentRecord reads them
      // from.
      std::memset(value, 0, (uint64_t(size) + 7) / 8);
      if (address) CopyBits(size, value, address, 0, BitPositionOf(location.indexGroup, location.indexOffset));
      continue;
    }
    if (!address) {
      // A value without an address is saved as zeros, so the record does not keep the value of an
      // earlier save.
      std::memset(value, 0, size);
      continue;
    }
    if (mode == 2) {
      // Values of 1, 2 or 4 bytes are treated as copied in one access and go without the lock.
      // Other sizes, 8 bytes included, could be caught half written and are copied inside it.
      if (size == 1 || size == 2 || size == 4) {
        std::memcpy(value, address, size);
      } else {
        enter(lockContext);
        std::memcpy(value, address, size);
        leave(lockContext);
      }
      continue;
    }
    std::memcpy(value, address, size);
  }
  if (outer) leave(lockContext);
  QbMemFreeWrapper(addresses);
  return kAdsOk;
}

// --- the writers ---------------------------------------------------------------------

void CAdsWatchServerR0::WritePersistentTable(ByteStreamWriter& writer, const SymbolData* data) const {
  // Null stands for the installed table. Without one, two zero words are still written, so a
  // reader that expects the count and the byte length finds both.
  if (!data) data = symbolTables_.Installed();
  if (!data || !data->raw) {
    writer.WriteU32(0);
    writer.WriteU32(0);
    return;
  }
  const SymbolDataRaw* raw = data->raw;
  writer.WriteU32(raw->persistentCount);
  writer.WriteU32(raw->persistentBytes);
  if (raw->persistentBytes && raw->persistentTable) writer.WriteRaw(raw->persistentTable, raw->persistentBytes);
}

void CAdsWatchServerR0::WritePersistentDatatypes(ByteStreamWriter& writer, const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  if (!data || !data->raw) {
    writer.WriteU32(0);
    writer.WriteU32(0);
    return;
  }
  // Without datatypes marked persistent every datatype may be needed.
  const bool all = data->persistentDatatypeCount == 0 && data->raw->persistentCount != 0;
  // Count and byte total must describe exactly the entries the loop below writes, so the same
  // choice decides all three; DatatypeTableFromStream reads both words and then walks the entries
  // by them.
  writer.WriteU32(all ? data->nDatatypes : data->persistentDatatypeCount);
  writer.WriteU32(all ? data->raw->m_nDataTSize : data->persistentDatatypeBytes);
  for (uint32_t i = 0; i < data->nDatatypes; ++i) {
    const uint8_t* entry = data->datatypeIndex[i].entry;
    if (all || (DatatypeFlags(entry) & kDtFlagPersistentDatatype)) writer.WriteRaw(entry, DatatypeLength(entry));
  }
}

// --- old datatypes from a stream -------------------------------------------------------

bool CAdsWatchServerR0::DatatypeTableFromStream(IPersistentDataStream* stream, SymbolData** out) {
  // Builds a table that holds datatypes and no symbols, for use as the old types of a restore. On
  // success the caller receives it through out; on failure out is null and the memory taken so far
  // is given back.
  if (!out) return false;
  *out = nullptr;
  if (!stream) return false;
  uint32_t count = 0, bytes = 0;
  stream->ReadU32(&count).ReadU32(&bytes);
  // A datatype table came with a download, so it is never longer than a
  // message; every entry takes at least its header.
  if (bytes > kAdsMaxMessageBytes || count > bytes / kMinDatatypeEntry) return false;
  // Rounded up to a multiple of 8 so that the datatype index, which lies behind the object in the
  // same block, is aligned: 100 bytes would become 104.
  const uint64_t objectBytes = (sizeof(SymbolData) + 7) & ~uint64_t(7);
  auto* block = static_cast<uint8_t*>(QbMemAllocateWrapper(objectBytes + uint64_t(count) * sizeof(DatatypeRecord)));
  if (!block) return false;
  std::memset(block, 0, objectBytes + uint64_t(count) * sizeof(DatatypeRecord));
  auto* data = reinterpret_cast<SymbolData*>(block);
  data->datatypeIndex = reinterpret_cast<DatatypeRecord*>(block + objectBytes);
  const uint64_t rawHeader = (sizeof(SymbolDataRaw) + 7) & ~uint64_t(7);
  auto* raw = static_cast<SymbolDataRaw*>(QbMemAllocateWrapper(rawHeader + bytes + 4));
  if (!raw) {
    QbMemFreeWrapper(block);
    return false;
  }
  std::memset(raw, 0, rawHeader + bytes + 4);
  raw->refCount = 1;
  raw->datatypeCount = count;
  raw->m_nDataTSize = bytes;
  raw->datatypes = reinterpret_cast<uint8_t*>(raw) + rawHeader;
  raw->symbols = raw->datatypes + bytes;  // none: 4 spare bytes
  // From here on the object holds the raw block, so the single FreeSymbolData on the failure path
  // below covers both. Before this point each block has to be freed by hand.
  data->raw = raw;
  IPersistentDataSource* source = nullptr;
  bool good = QbSucceeded(stream->QueryInterface(IID_IPersistentDataSource, reinterpret_cast<void**>(&source))) &&
              source;
  // With 0 bytes the check above has already forced the count to 0, so an empty stream gives a
  // valid table without datatypes.
  if (good && bytes) good = source->ReadInto(raw->datatypes, bytes);
  if (source) source->Release();
  uint64_t offs = 0;
  for (uint32_t i = 0; good && i < count; ++i) {
    uint8_t* entry = raw->datatypes + offs;
    const uint64_t remaining = bytes - offs;
    // The order matters: 4 bytes must remain before the length can be read, and the length must
    // fit the rest before the entry check looks at the content. A length of 0 stands for a
    // rejected entry, which would also keep offs from moving on.
    const uint32_t length = remaining >= 4 && DatatypeLength(entry) <= remaining ? CheckDatatypeEntry(entry, remaining)
                                                                                 : 0;
    if (length == 0) {
      good = false;
      break;
    }
    data->datatypeIndex[i].entry = entry;
    offs += length;
  }
  if (!good) {
    symbolTables_.FreeSymbolData(data);
    return false;
  }
  // Set last, after the index entries up to this count have been filled and checked; the lookups
  // by GUID and name run to this number.
  data->nDatatypes = count;
  *out = data;
  return true;
}

// --- the value snapshot ---------------------------------------------------------------

uint32_t CAdsWatchServerR0::SnapshotSymbolValues(uint32_t* length, uint8_t** cursor, uint32_t hookFlag) {
  // cursor and length are both input and output: they move forward with each symbol, so the caller
  // sees where the snapshot ended. A null cursor is accepted together with a length of 0, which
  // works as long as no symbol needs room.
  if (!length || !cursor || (!*cursor && *length)) return DeviceCode(kAdsErrorInvalidParameter);
  SymbolData* data = symbolTables_.Installed();
  if (!data) return DeviceCode(kAdsErrorSymbolNotFound);
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    SymbolRecord& record = data->pSymbolArray[i];
    const uint8_t* entry = record.entry;
    // A symbol left out takes no room in the output, so the position of a value follows from the
    // table's order and the sizes of the symbols before it that are not left out.
    if (SymbolExtendedFlags(entry) & kSymExtNoSnapshot) continue;
    const uint32_t size = SymbolSize(entry);
    // Values copied before the room ran out stay in the buffer, and cursor and length stay
    // advanced past them.
    if (size > *length) return kRestoreDifferentSize;
    if (size == 0) continue;
    uint8_t* out = *cursor;
    // What is not copied stays zero, so two snapshots differ only in values.
    std::memset(out, 0, size);
    const uint32_t flags = SymbolFlags(entry);
    if (flags & kSymFlagBitValue) {
      // The size of a bit value counts bits, yet the output moves on by that many bytes. A value
      // of 12 bits takes 12 bytes: its bits lie packed from bit 0 in the first two, and the rest
      // stays zero.
      const uint32_t bit = BitPositionOf(SymbolIndexGroup(entry), SymbolIndexOffset(entry));
      const uint64_t span = BitSpan(size, bit);
      const void* address = span <= 0xFFFFFFFFu ? StaticAddress(record, uint32_t(span)) : nullptr;
      if (address) {
        valueLock_.Acquire();
        CopyBits(size, out, address, 0, bit);
        valueLock_.Release();
      }
    } else if (const void* address = StaticAddress(record, size)) {
      // A value without an address is not copied, but its zeroed room is still passed over below,
      // so the values behind it keep their places.
      EnterValueCopy();
      if (record.datatype)
        CopyValueWithPointerHook(record.datatype, hookFlag, out, address, size);
      else
        std::memcpy(out, address, size);
      LeaveValueCopy();
    }
    *cursor += size;
    *length -= size;
  }
  return kAdsOk;
}

}  // namespace QbIoKyr
