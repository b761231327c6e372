// Path texts of CAdsWatchServerR0, the inverse of the path parser: the text
// of a dynamic entry's chain and of an address, built from the symbol's
// name and the member, element and range steps of its type. Every text is
// bounded by the caller's buffer; a size that cannot be written as a path
// gives no text (0).
#include <cstdio>
#include <cstring>
#include <utility>

#include "ads/AdsBitAddress.h"
#include "ads/AdsDynEntryTree.h"
#include "ads/AdsEntries.h"
#include "ads/AdsTypeNames.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {
namespace {

// Turns addresses and resolved entry chains back into symbolic paths by walking type records
// downwards, subtracting offsets as it goes. AdsGetSymbolName writes the symbol name, then lets
// AppendMemberPathTo add the steps down to the entry, repeats that walk for each dereference, and
// puts the method part last. GetMemberPathInType and GetSymbolNameByAddress use the same walk in
// its exact mode or, for the former, as the caller chooses. The walk shares one bounded Text with
// its caller, so parts must be appended in reading order. The remaining functions work on the same
// type records: counting leaves, listing the types a type depends on, and following aliases to a
// structured type.
constexpr uint32_t kMaxTypeSteps = 64;
constexpr char kReferencePrefix[] = "REFERENCE TO ";
constexpr char kPointerPrefix[] = "POINTER TO ";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
bool IsIndirect(const char* type) { return StartsWith(type, kPointerPrefix) || StartsWith(type, kReferencePrefix); }

// A text being appended to a bounded buffer; a part that does not fit
// marks it cut.
struct Text {
  char* buffer;
  size_t size;
  size_t length = 0;
  bool cut = false;
  void Add(const char* part, size_t n) {
    // Room for the terminator is kept by the >= test. In this branch n is at least the room left,
    // so the copy never reads past the part.
    if (length + n >= size) {
      const size_t room = size > length ? size - length : 0;
      std::memcpy(buffer + length, part, room);
      length += room;
      cut = true;
      return;
    }
    std::memcpy(buffer + length, part, n);
    length += n;
    buffer[length] = '\0';
  }
  void Add(const char* part) { Add(part, std::strlen(part)); }
  void Number(int64_t v) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v));
    Add(digits, size_t(n));
  }
};

}  // namespace

// Each round handles one type level: it appends an index or a member name, reduces offset to the
// remainder inside that step, and moves to the next type. With exact set, the range must match a
// value or a run of elements where types resolve; otherwise the walk stops at the first level that
// is small enough. In bitMode offset counts bits. A false return can leave steps already appended,
// so the caller must drop the text.
bool CAdsWatchServerR0::AppendMemberPathTo(PathText& out, const uint8_t* type, uint64_t offset, uint64_t size,
                                           const uint8_t* stop, bool exact, uint64_t itemIndex, uint64_t itemCount,
                                           bool bitMode, const SymbolData* data) const {
  // Text is local to this file, so PathText carries it as an untyped pointer; out.text must point
  // to a live Text.
  Text& text = *static_cast<Text*>(out.text);
  for (uint32_t step = 0; type && step < kMaxTypeSteps; ++step) {
    const uint32_t dims = DatatypeArrayDims(type);
    const uint16_t subItems = DatatypeSubItemCount(type);
    // Exactly: the value lies whole inside every level, and a leaf is it.
    if (exact && !bitMode && offset + size > DatatypeSize(type)) return false;
    const char* next = nullptr;
    const uint8_t* sub = nullptr;
    if (dims != 0) {
      // Starts as the size of the whole array and is divided by each dimension's count in turn,
      // giving that dimension's stride. For ARRAY[1..2,0..3] of 2-byte elements (16 bytes) at
      // offset 10: stride 8 gives index 1, remainder 2; stride 2 gives index 1; the text is [2,1].
      uint64_t elementSize = DatatypeSize(type);
      text.Add("[");
      for (uint32_t d = 0; d < dims; ++d) {
        const uint8_t* dimension = DatatypeArrayDimension(type, d);
        const uint32_t lower = AdsLoad32(dimension), count = AdsLoad32(dimension + 4);
        if (count) elementSize /= count;
        if (elementSize == 0) return false;
        const uint64_t index = offset / elementSize;
        offset %= elementSize;
        // Also ends the walk for a dimension with count 0, as no index is below 0, and for an
        // offset beyond the array.
        if (index >= count) return false;
        if (d) text.Add(",");
        text.Number(int64_t(lower) + int64_t(index));
        // Only the last dimension can form a range. With 2-byte elements and lower bound 0, offset
        // 4 and size 6 give index 2 and three elements, so [2-4]. A start inside an element, a
        // partial element or a run past the bound has no path.
        if (d + 1 == dims && size > elementSize) {
          // Several whole elements of the last dimension: a range.
          if (offset != 0 || size % elementSize != 0 || index + size / elementSize > count) return false;
          text.Add("-");
          text.Number(int64_t(lower) + int64_t(index + size / elementSize - 1));
          text.Add("]");
          return true;
        }
      }
      text.Add("]");
      next = DatatypeTypeName(type);
    } else if (subItems != 0) {
      // Positions compared in bits: bit-valued members count bits, the
      // others bytes.
      auto startBits = [](const uint8_t* m) {
        return (DatatypeFlags(m) & kDtFlagBitValues) ? uint64_t(DatatypeOffs(m)) : uint64_t(DatatypeOffs(m)) * 8;
      };
      auto sizeBits = [](const uint8_t* m) {
        return (DatatypeFlags(m) & kDtFlagBitValues) ? uint64_t(DatatypeSize(m)) : uint64_t(DatatypeSize(m)) * 8;
      };
      const uint64_t position = bitMode ? offset : offset * 8;
      // Here itemIndex is a mixed-radix number with one digit per structure level, lowest digit
      // first, and selects the member without looking at the offset. Index 7 of 12 in a type with
      // 3 sub-items picks sub-item 1 and leaves index 2 of 4 for the levels below.
      if (itemCount != 0) {
        sub = DatatypeSubItem(type, uint32_t(itemIndex % subItems));
        itemIndex /= subItems;
        itemCount /= subItems;
      } else {
        for (uint16_t k = 0; k < subItems && !sub; ++k) {
          const uint8_t* m = DatatypeSubItem(type, k);
          if (!m) break;
          if (DatatypeFlags(m) & kDtFlagStatic) continue;  // not inside the value
          // Takes the first member that ends after the position, which relies on members being
          // listed in ascending offset order.
          if (startBits(m) + sizeBits(m) > position) sub = m;
        }
      }
      if (!sub) return false;
      const bool bits = DatatypeFlags(sub) & kDtFlagBitValues;
      // The position lies in a gap before the chosen member. With a byte at 0 and a 4-byte member
      // at 4, offset 2 is bit 16: the second member is chosen, but it starts at bit 32.
      if (position < startBits(sub)) return false;
      if (exact && position - startBits(sub) + (bitMode ? size : size * 8) > sizeBits(sub)) return false;
      const uint64_t start = bitMode ? startBits(sub) : uint64_t(DatatypeOffs(sub));
      text.Add(".");
      text.Add(DatatypeName(sub));
      offset -= start;
      // A bit-valued member has nothing below it to name. Leaving here also matters because
      // outside bitMode its start was in bits while offset is in bytes, so the remainder is not
      // usable.
      if (bits) return true;
      next = DatatypeTypeName(sub);
    } else {
      return !exact || bitMode || (offset == 0 && size == DatatypeSize(type));
    }
    // What a pointer or reference leads to is not stored inside this value, so the walk ends at
    // the pointer itself; AdsGetSymbolName names the target in its dereference loop.
    if (!next || !*next || IsIndirect(next)) return true;
    const DatatypeRecord* record = FindDataTypeByName(next, data, true);
    // Without a type record there is nothing to descend into, and the text so far is accepted, in
    // exact mode too.
    if (!record) return true;
    const uint8_t* nextType = record->entry;
    const uint64_t nextSize = DatatypeSize(nextType);
    if (exact) {
      // The outermost fit wins: a structure whose single member has the same size is named as the
      // structure, without the member.
      if (nextSize == size && offset == 0) return true;
      if (nextSize < size) return false;
    } else if (nextSize < size || (nextType == stop && nextSize == size)) {
      // The stop type ends the walk only where it covers the entry: an
      // element of a member array goes on into the array.
      return true;
    }
    if (DatatypeTypeName(nextType)[0] == '\0' && DatatypeSubItemCount(nextType) == 0 && DatatypeArrayDims(nextType) == 0)
      return !exact || bitMode || (offset == 0 && nextSize == size);
    type = nextType;
  }
  // Reached when type was null from the start or the step limit ran out; what has been appended
  // stands.
  return true;
}

// Compares the entry with its symbol in one address form first, because the member walk needs the
// plain difference at - start. If data is null, the installed table is used.
uint32_t CAdsWatchServerR0::AdsGetSymbolName(const AdsDynSymbolArrayEntry& head, char* buffer, uint32_t bufferSize,
                                             const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  if (!data || !buffer || bufferSize == 0 || !head.pSym || !head.pSym->entry) return 0;
  Text text{buffer, bufferSize};
  PathText out{&text};
  buffer[0] = '\0';
  const uint8_t* symbol = head.pSym->entry;
  const char* name = SymbolName(symbol);
  const size_t nameLength = SymbolNameLength(symbol);
  const char* symbolType = SymbolTypeName(symbol);
  if (!head.pDType) {
    // A pointer symbol and the value behind it.
    if (head.pDeRef && !head.pDeRef->pDeRef && std::strstr(symbolType, kPointerPrefix) && nameLength + 1 < bufferSize) {
      text.Add(name, nameLength);
      text.Add("^");
      return uint32_t(text.length);
    }
    return 0;
  }
  // The symbol part: the entry's address must lie inside the symbol.
  uint32_t group = SymbolIndexGroup(symbol);
  uint64_t start = SymbolIndexOffset(symbol);
  uint64_t extent = SymbolSize(symbol);
  const bool bit = head.flags & kDynFlagBit;
  // The entry counts bits while the symbol counts bytes, so the symbol's start and extent are
  // converted to bits before the range test and the subtraction below.
  if (bit && !(SymbolFlags(symbol) & kSymFlagBitValue) && !IsBitAddressedGroup(group, uint32_t(start))) {
    AdsParseContext context;
    context.indexGroup = group;
    context.indexOffset = uint32_t(start);
    if (!ToBitAddress(context, 0)) return 0;
    group = context.indexGroup;
    start = context.indexOffset;
    extent *= 8;
  }
  // Widened before adding, so that the sum of two 32-bit offsets cannot wrap.
  uint64_t at = uint64_t(head.iOffs) + head.pidOffs;
  uint32_t headGroup = head.iGroup;
  // Bit addresses whose group carries the bit (0x4028 + bit at a byte)
  // compare as the bit count 8 x byte + bit of the bit group (0x4021), so
  // that the symbol's and the entry's forms meet past 32 bits.
  for (auto [g, offset] : {std::pair{&group, &start}, std::pair{&headGroup, &at}}) {
    // The pointers let both pairs be rewritten in place. Group 0x402B at byte 10 becomes offset 8
    // * 10 + 3 = 83 in group 0x4021. The offset must be computed first, as the next statement
    // clears the bit number from the group.
    if (!IsBitInGroupForm(*g)) continue;
    *offset = 8 * *offset + (*g & 0x7u);
    *g = (*g & ~0x7u) - 7;
  }
  if (headGroup != group || at < start || at >= start + extent + (bit ? at % 8 : 0)) return 0;
  if (nameLength + 1 >= bufferSize) return 0;
  text.Add(name, nameLength);
  // A method is named at the item it belongs to: the size of its type.
  const bool call = (head.flags & kDynFlagNoteMethods) || ((head.flags & kDynFlagInvoke) && !(head.flags & kDynFlagProperty));
  const uint64_t covered = call ? DatatypeSize(head.pDType) : head.size;
  // Address and size alone cannot tell a structure from a sole member that fills it. An entry
  // whose recorded name is longer than the symbol's is therefore not taken as whole, and the walk
  // gets the chance to add the member.
  const bool whole = at == start && covered == SymbolSize(symbol) && (call || head.symNameLength <= nameLength);
  if (!whole) {
    const DatatypeRecord* type = FindDataTypeByName(symbolType, data, true);
    if (type && !IsIndirect(DatatypeName(type->entry)) && !IsIndirect(symbolType)) {
      const DatatypeRecord* stop = FindDatatypeRecordIn(data, DatatypeTypeName(head.pDType));
      // The stop type keeps the walk from descending below the item: a method call stops at the
      // entry's own type, other entries at the type which that type names. Exact matching applies
      // just to invoked entries that are not method calls.
      if (!AppendMemberPathTo(out, type->entry, at - start, covered, call ? head.pDType : stop ? stop->entry : nullptr,
                              (head.flags & kDynFlagInvoke) != 0 && !call, head.itemIndex, head.itemCount, bit, data))
        return 0;
    }
  }
  // The dereference steps.
  const AdsDynSymbolArrayEntry* previous = &head;
  // Each step combines two entries: the previous one supplies the pointer type whose target is
  // walked, the next one the offset and size inside that target.
  for (const AdsDynSymbolArrayEntry* next = head.pDeRef; next; next = next->pDeRef) {
    const uint8_t* t = previous->pDType;
    // The pointer text may be the datatype's own name or the type it is based on, so both are
    // tried. If neither is indirect, the datatype's own name serves as the target.
    const char* typeText = !t ? "" : IsIndirect(DatatypeName(t)) ? DatatypeName(t) : DatatypeTypeName(t);
    if (!IsIndirect(typeText) && t) typeText = DatatypeName(t);
    const char* target = StartsWith(typeText, kPointerPrefix)     ? typeText + sizeof kPointerPrefix - 1
                         : StartsWith(typeText, kReferencePrefix) ? typeText + sizeof kReferencePrefix - 1
                                                                  : typeText;
    // Steps with another index group add no caret, so their member path follows the preceding text
    // directly.
    if (next->iGroup == 0xF014 || next->iGroup == 0xF01A) text.Add("^");
    if (next->pDType && !IsIndirect(target)) {
      if (const DatatypeRecord* record = FindDataTypeByName(target, data, true))
        if (!AppendMemberPathTo(out, record->entry, next->iOffs, next->size, nullptr, false, next->itemIndex,
                                next->itemCount, (next->flags & kDynFlagBit) != 0, data))
          return 0;
    }
    previous = next;
  }
  // The method part of the chain's last entry, whole or not at all.
  const AdsDynSymbolArrayEntry& last = *previous;
  // Built apart from the path so that its full length is known before anything is appended. If it
  // is cut or does not fit, the path without the method is still returned.
  char part[600];
  Text method{part, sizeof part};
  part[0] = '\0';
  auto addMethod = [&](const uint8_t* m, const uint8_t* arguments, uint32_t count) {
    method.Add(MethodName(m), MethodNameLength(m));
    if (count) {
      method.Add("(");
      for (uint32_t i = 0; i < count; ++i) {
        char hex[3];
        // Two digits per byte, without separators: the bytes 0x0A and 0x01 appear as (0a01). The
        // third char of hex holds the terminator.
        std::snprintf(hex, sizeof hex, "%02x", arguments[i]);
        method.Add(hex, 2);
      }
      method.Add(")");
    }
  };
  auto addCast = [&] {
    if (!last.pCastType) return;
    method.Add("<<");
    method.Add(DatatypeName(last.pCastType));
    method.Add(">>");
  };
  if (last.flags & kDynFlagNoteMethods) {
    AdsNoteMethodBlock* block;
    // The block pointer is stored as raw bytes in kindData; copying it out avoids depending on the
    // alignment of that storage.
    std::memcpy(&block, last.kindData, sizeof block);
    if (block && block->first) {
      method.Add("#");
      addCast();
      addMethod(block->first, block->arguments, block->firstArgumentBytes);
      if (block->second) {
        method.Add("#");
        // Both methods share one argument buffer, the second's bytes following directly after the
        // first's.
        addMethod(block->second, block->arguments + block->firstArgumentBytes, block->secondArgumentBytes);
      }
    }
  } else if ((last.flags & kDynFlagInvoke) && !(last.flags & kDynFlagProperty) && last.pMethod) {
    method.Add("#");
    addCast();
    addMethod(last.pMethod, nullptr, 0);
  }
  if (!method.cut && method.length && text.length + method.length < bufferSize) text.Add(part, method.length);
  return uint32_t(text.length);
}

// The path is relative to the type, so it begins with a dot or a bracket. A range that is the type
// itself, such as a whole scalar, has an empty path and also returns 0. On failure the buffer is
// emptied, because the walk may have written some steps.
uint32_t CAdsWatchServerR0::GetMemberPathInType(const uint8_t* type, uint32_t offset, uint32_t size,
                                                const uint8_t* stop, char* buffer, uint32_t bufferSize,
                                                const SymbolData* data, bool exact) const {
  if (!data) data = symbolTables_.Installed();
  if (!type || !buffer || bufferSize == 0) return 0;
  buffer[0] = '\0';
  Text text{buffer, bufferSize};
  PathText out{&text};
  if (!AppendMemberPathTo(out, type, offset, size, stop, exact, 0, 0, false, data)) {
    buffer[0] = '\0';
    return 0;
  }
  return uint32_t(text.length);
}

uint32_t CAdsWatchServerR0::GetSymbolNameByAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size,
                                                   char* buffer, uint32_t bufferSize, const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  if (!data || !buffer || bufferSize == 0) return 0;
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const uint8_t* e = data->pSymbolArray[i].entry;
    // An index group of 0 matches symbols of any group.
    if (indexGroup != 0 && SymbolIndexGroup(e) != indexGroup) continue;
    const uint64_t start = SymbolIndexOffset(e);
    // The first symbol in table order that contains the start address decides the result: if its
    // path fails, the search does not go on to later symbols.
    if (indexOffset < start || indexOffset >= start + SymbolSize(e)) continue;
    const size_t nameLength = SymbolNameLength(e);
    if (nameLength + 1 >= bufferSize) return 0;
    Text text{buffer, bufferSize};
    PathText out{&text};
    text.Add(SymbolName(e), nameLength);
    // A request at least as large as the symbol gets the bare name, and so does a smaller one when
    // the symbol's type has no record.
    if (SymbolSize(e) > size)
      if (const DatatypeRecord* type = FindDataTypeByName(SymbolTypeName(e), data, true))
        if (!AppendMemberPathTo(out, type->entry, indexOffset - start, size, nullptr, true, 0, 0, false, data))
          return 0;
    return uint32_t(text.length);
  }
  return 0;
}

// Counts the single values below a type: an array multiplies its element's count, a structure adds
// up its members. ARRAY[1..3] of a structure with two scalars gives 6. Unresolved types count as
// one leaf, types marked as not persistent as none, and totals above 32 bits are capped. Recursion
// past the depth limit contributes 0.
uint32_t CAdsWatchServerR0::CountValueLeaves(const uint8_t* type, const SymbolData* data, uint32_t depth) const {
  if (!type || depth >= kMaxTypeSteps) return 0;
  if (!data) data = symbolTables_.Installed();
  if (DatatypeArrayDims(type) != 0) {
    uint64_t elements = 1;
    for (uint32_t d = 0; d < DatatypeArrayDims(type); ++d) elements *= AdsLoad32(DatatypeArrayDimension(type, d) + 4);
    const uint8_t* element = FindDatatypeIn(data, DatatypeTypeName(type));
    const uint64_t leaves = !element ? 1
                            : (DatatypeFlags(element) & kDtFlagNoPersistence) ? 0
                                                                               : CountValueLeaves(element, data, depth + 1);
    const uint64_t total = elements * leaves;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
  }
  const uint16_t subItems = DatatypeSubItemCount(type);
  if (subItems == 0) return 1;
  uint64_t total = 0;
  for (uint16_t k = 0; k < subItems; ++k) {
    const uint8_t* sub = DatatypeSubItem(type, k);
    if (!sub) break;
    // Properties, static members and members excluded from persistence add no leaf.
    if (DatatypeFlags(sub) & (kDtFlagProperty | kDtFlagStatic | kDtFlagNoPersistence)) continue;
    const uint8_t* subType = FindDatatypeIn(data, DatatypeTypeName(sub));
    total += !subType ? 1 : (DatatypeFlags(subType) & kDtFlagNoPersistence) ? 0 : CountValueLeaves(subType, data, depth + 1);
  }
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
}

namespace {

// The datatype of a name used by a type: pointer and reference targets
// without their prefix.
const uint8_t* UsedType(const SymbolData* data, const char* name) {
  // Strips nested prefixes, up to eight, so POINTER TO POINTER TO INT looks up INT.
  for (uint32_t step = 0; step < 8 && name; ++step) {
    if (StartsWith(name, kPointerPrefix))
      name += sizeof kPointerPrefix - 1;
    else if (StartsWith(name, kReferencePrefix))
      name += sizeof kReferencePrefix - 1;
    else
      break;
  }
  return name && *name ? FindDatatypeIn(data, name) : nullptr;
}

void CollectTypeNames(const SymbolData* data, const uint8_t* type, TypeNameSet& names, uint32_t depth) {
  if (!type || depth >= kMaxTypeSteps) return;
  const char* name = DatatypeName(type);
  // The name is inserted before the recursion, and a name already present ends it. That stops
  // self-referencing types, such as a list node holding a pointer to its own type, from recursing
  // until the depth limit. The key length includes the terminator, which the output in
  // GetTypeDependencyNames relies on.
  if (!names.Insert(TypeNameKey{name, uint32_t(DatatypeNameLength(type)) + 1}, type).inserted) return;
  CollectTypeNames(data, UsedType(data, DatatypeTypeName(type)), names, depth + 1);
  for (uint16_t k = 0; k < DatatypeSubItemCount(type); ++k)
    if (const uint8_t* sub = DatatypeSubItem(type, k))
      CollectTypeNames(data, UsedType(data, DatatypeTypeName(sub)), names, depth + 1);
}

}  // namespace

// Writes the type's own name and those of the types it reaches as zero-terminated strings, closed
// by an extra zero. Calling with a null buffer returns the count and the needed length, so a
// caller can size the buffer and call again. An empty type name succeeds and leaves count and
// length untouched.
uint32_t CAdsWatchServerR0::GetTypeDependencyNames(const char* typeName, uint32_t, uint32_t* count, uint32_t* length,
                                                   char* buffer) const {
  const SymbolData* data = symbolTables_.Installed();
  if (!data) return kAdsErrorSymbolNotFound;
  if (!typeName || !*typeName) return kAdsOk;
  const uint8_t* type = FindDatatypeIn(data, typeName);
  if (!type) return kAdsErrorSymbolNotFound;
  TypeNameSet names;
  CollectTypeNames(data, type, names, 0);
  // The 1 is for the closing zero: the names A and INT need 2 + 4 + 1 = 7 bytes.
  uint64_t needed = 1;
  for (const TypeNameSet::Node* n = names.First(); n; n = names.Next(n)) needed += n->keyLength;
  if (count) *count = names.Count();
  // The capacity must be read before *length is overwritten with the needed size. A null length
  // counts as no room, so a buffer passed without it is refused.
  const uint32_t room = length ? *length : 0;
  if (length) *length = uint32_t(needed);
  if (!buffer) return kAdsOk;
  if (room < needed) return kAdsErrorInvalidSize;
  char* out = buffer;
  for (const TypeNameSet::Node* n = names.First(); n; n = names.Next(n)) {
    std::memcpy(out, n->key, n->keyLength);
    out += n->keyLength;
  }
  *out = '\0';
  return kAdsOk;
}

// Follows a chain of aliases to the first type that is an array, has sub-items, is an enumeration
// or names no further type. A name without a record gives null, as does a chain longer than the
// step limit, which also ends circular aliases.
const DatatypeRecord* CAdsWatchServerR0::ResolveStructuredType(const char* name, const SymbolData* data) const {
  if (!data) data = symbolTables_.Installed();
  for (uint32_t step = 0; name && step < kMaxTypeSteps; ++step) {
    const DatatypeRecord* record = FindDatatypeRecordIn(data, name);
    if (!record) return nullptr;
    const uint8_t* e = record->entry;
    if (DatatypeTypeName(e)[0] == '\0' || DatatypeArrayDims(e) != 0 || DatatypeSubItemCount(e) != 0 ||
        (DatatypeFlags(e) & kDtFlagEnums))
      return record;
    name = DatatypeTypeName(e);
  }
  return nullptr;
}

}  // namespace QbIoKyr
