/*
 * Checks variable-length symbol, datatype and method entries held as raw bytes and finds their
 * parts. LayOutSymbol and LayOutDatatype step through the parts in their stored order, since where
 * one starts depends on the lengths of those before it, and note the offsets. CheckSymbolEntry and
 * CheckDatatypeEntry do this against the bytes really available and have to come first: the
 * accessors take the length written in the entry as their bound. The accessors keep no state; they
 * walk the entry anew on a call and answer pointers into the caller's bytes or values read from
 * them.
 */
#include "ads/AdsEntries.h"

namespace QbIoKyr {
namespace {

// Positions below are offsets from the entry start; end is the entry's
// length (or what the caller knows of it). Every step checks that what it
// reads ends at or before end, in 64-bit arithmetic.

// Three texts, each followed by its NUL, from pos. Answers the position
// after the last NUL, or 0.
size_t Texts(const uint8_t* e, size_t pos, const uint16_t (&lengths)[3], size_t end) {
  for (uint16_t length : lengths) {
    // A length leaves out the NUL: from position 10 a text of length 3 has its NUL at 13 and the
    // next text starts at 14. An empty text still takes one byte.
    const uint64_t nul = uint64_t(pos) + length;
    if (nul >= end || e[nul] != 0) return 0;
    pos = size_t(nul + 1);
  }
  return pos;
}

// Attributes {u16 count, {u8 name length, u8 value length, name, NUL, value,
// NUL} ...}: answers the position after them, or 0.
size_t StepAttributes(const uint8_t* e, size_t pos, size_t end) {
  if (uint64_t(pos) + 2 > end) return 0;
  const uint16_t count = AdsLoad16(e + pos);
  pos += 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (uint64_t(pos) + 2 > end) return 0;
    const size_t nameLength = e[pos], valueLength = e[pos + 1];
    const uint64_t nameNul = uint64_t(pos) + 2 + nameLength;
    const uint64_t valueNul = nameNul + 1 + valueLength;
    // valueNul lies behind nameNul, so its range check covers both reads and has to come first.
    // With pos 20, name length 4 and value length 2 the NULs are at 26 and 29 and the next record
    // starts at 30.
    if (valueNul >= end || e[nameNul] != 0 || e[valueNul] != 0) return 0;
    pos = size_t(valueNul + 1);
  }
  return pos;
}

// Enum infos {u16 count, {u8 name length, name, NUL, value of size bytes} ...}.
size_t StepEnums(const uint8_t* e, size_t pos, size_t end, uint32_t valueSize) {
  if (uint64_t(pos) + 2 > end) return 0;
  const uint16_t count = AdsLoad16(e + pos);
  pos += 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (uint64_t(pos) + 1 > end) return 0;
    const uint64_t nameNul = uint64_t(pos) + 1 + e[pos];
    const uint64_t next = nameNul + 1 + valueSize;
    // A value may end exactly at end, hence next > end. From pos 50 with name length 3 and value
    // size 2, the NUL is at 54 and next is 57.
    if (nameNul >= end || e[nameNul] != 0 || next > end) return 0;
    pos = size_t(next);
  }
  return pos;
}

// Rename records {u32 version word (bit 31: another follows), u16 name
// length, name, NUL} ...: at least one.
size_t StepRenames(const uint8_t* e, size_t pos, size_t end) {
  // Ends on any input: a record takes at least 7 bytes, so pos grows until a record lacks bit 31
  // or runs past end.
  for (;;) {
    if (uint64_t(pos) + 6 > end) return 0;
    const uint32_t version = AdsLoad32(e + pos);
    const uint64_t nul = uint64_t(pos) + 6 + AdsLoad16(e + pos + 4);
    if (nul >= end || e[nul] != 0) return 0;
    pos = size_t(nul + 1);
    if ((version & 0x80000000u) == 0) return pos;
  }
}

// One MethodInfoEntry at e with avail bytes: its length, or 0.
uint32_t CheckMethod(const uint8_t* m, size_t avail) {
  if (avail < kMethodEntryHeader) return 0;
  const uint32_t length = MethodLength(m);
  if (length < kMethodEntryHeader || length > avail) return 0;
  const uint16_t lengths[3] = {AdsLoad16(m + MethodEntryField::kNameLength),
                               AdsLoad16(m + MethodEntryField::kReturnTypeNameLength),
                               AdsLoad16(m + MethodEntryField::kCommentLength)};
  size_t pos = Texts(m, kMethodEntryHeader, lengths, length);
  if (pos == 0) return 0;
  const uint16_t parameters = MethodParameterCount(m);
  for (uint32_t i = 0; i < parameters; ++i) {
    if (uint64_t(pos) + kParameterEntryHeader > length) return 0;
    const uint32_t parameterLength = AdsLoad32(m + pos);
    // Without the lower limit a length of 0 would let the same bytes count as every further
    // parameter. The parameter's own texts are not looked at here.
    if (parameterLength < kParameterEntryHeader || uint64_t(pos) + parameterLength > length) return 0;
    pos += parameterLength;
  }
  return length;
}

// Where the parts of a DatatypeEntry lie (offsets from the entry; 0 = absent).
struct DatatypeLayout {
  size_t dims = 0;
  size_t subItems = 0;
  size_t guid = 0;
  size_t copyMask = 0;
  size_t methods = 0;
  size_t attributes = 0;
  size_t enums = 0;
  size_t renames = 0;
};

// Lays out the DatatypeEntry at e with avail bytes. With depth > 0 every
// sub-item is checked the same way (depth - 1 levels further); with depth 0
// sub-items are only stepped over by their lengths, each inside the entry.
// Answers the entry length, or 0 when the entry is malformed.
uint32_t LayOutDatatype(const uint8_t* e, size_t avail, uint32_t depth, bool checkNested, DatatypeLayout* out) {
  if (avail < kDatatypeEntryHeader) return 0;
  const uint32_t length = DatatypeLength(e);
  if (length < kDatatypeEntryHeader || length > avail) return 0;
  const uint32_t flags = DatatypeFlags(e);
  const uint32_t size = DatatypeSize(e);
  const uint16_t lengths[3] = {DatatypeNameLength(e), DatatypeTypeNameLength(e), DatatypeCommentLength(e)};
  size_t pos = Texts(e, kDatatypeEntryHeader, lengths, length);
  if (pos == 0) return 0;

  const uint16_t dims = DatatypeArrayDims(e);
  if (dims != 0) {
    if (uint64_t(pos) + 8ull * dims > length) return 0;
    out->dims = pos;
    if (checkNested) {
      uint64_t product = 1;
      for (uint32_t i = 0; i < dims; ++i) {
        const uint32_t count = AdsLoad32(e + pos + 8 * i + 4);
        if (count == 0) continue;  // an open (anysize) dimension
        product *= count;
        // Testing after every factor keeps the product below 2^32 before the next multiplication,
        // so 64 bits cannot overflow. 65536 x 65535 passes, 65536 x 65536 is refused.
        if (product > 0xFFFFFFFFull) return 0;
      }
    }
    pos += 8ull * dims;
  }

  const uint16_t subItems = DatatypeSubItemCount(e);
  if (subItems != 0) {
    out->subItems = pos;
    for (uint32_t i = 0; i < subItems; ++i) {
      const uint8_t* sub = e + pos;
      uint32_t subLength;
      if (checkNested) {
        // In checking mode depth bounds the recursion: at depth 0 an entry passes only if it has
        // no sub-items.
        if (depth == 0) return 0;
        DatatypeLayout inner;
        subLength = LayOutDatatype(sub, length - pos, depth - 1, true, &inner);
        if (subLength == 0) return 0;
        const uint32_t subFlags = DatatypeFlags(sub);
        if ((subFlags & (kDtFlagStatic | kDtFlagProperty)) == 0) {
          // Bit members count bits; their parent counts bytes unless it is
          // itself a bit type.
          const uint64_t limit =
              ((subFlags & kDtFlagBitValues) && !(flags & kDtFlagBitValues)) ? uint64_t(size) * 8 : size;
          // A bit member of a 2-byte parent has limit 16: offset 15 with size 1 fits, offset 16
          // does not. The sum is taken in 64 bits so that a large offset cannot wrap below the
          // limit.
          if (uint64_t(DatatypeOffs(sub)) + DatatypeSize(sub) > limit) return 0;
        }
      } else {
        if (uint64_t(pos) + kDatatypeEntryHeader > length) return 0;
        subLength = DatatypeLength(sub);
        if (subLength < kDatatypeEntryHeader || uint64_t(pos) + subLength > length) return 0;
      }
      pos += subLength;
    }
  }
  // From here on a part is present only when its flag is set; the order of these tests is the
  // order of the parts in the entry and cannot be changed.
  if (flags & kDtFlagTypeGuid) {
    if (uint64_t(pos) + 16 > length) return 0;
    out->guid = pos;
    pos += 16;
  }
  if (flags & kDtFlagCopyMask) {
    if (uint64_t(pos) + size > length) return 0;
    out->copyMask = pos;
    pos += size;
  }
  if (flags & kDtFlagMethods) {
    if (uint64_t(pos) + 2 > length) return 0;
    out->methods = pos;
    const uint16_t count = AdsLoad16(e + pos);
    pos += 2;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t methodLength = checkNested ? CheckMethod(e + pos, length - pos) : 0;
      if (checkNested) {
        if (methodLength == 0) return 0;
        pos += methodLength;
      } else {
        // Only the method's length is checked in this mode, which is enough for DatatypeMethod to
        // step from one to the next.
        if (uint64_t(pos) + 4 > length) return 0;
        const uint32_t step = AdsLoad32(e + pos);
        if (step < kMethodEntryHeader || uint64_t(pos) + step > length) return 0;
        pos += step;
      }
    }
  }
  if (flags & kDtFlagAttributes) {
    out->attributes = pos;
    pos = StepAttributes(e, pos, length);
    if (pos == 0) return 0;
  }
  if (flags & kDtFlagEnums) {
    out->enums = pos;
    pos = StepEnums(e, pos, length, size);
    if (pos == 0) return 0;
  }
  if (flags & kDtFlagRenames) {
    out->renames = pos;
    pos = StepRenames(e, pos, length);
    if (pos == 0) return 0;
  }
  // Bytes left between the last part and length are accepted; the stated length, not pos, leads to
  // the next entry.
  return length;
}

// Offset 0 is the entry's header, where no part can start, so it can stand for an absent part.
struct SymbolLayout {
  size_t guid = 0;
  size_t attributes = 0;
  size_t extended = 0;
  size_t renames = 0;
};

uint32_t LayOutSymbol(const uint8_t* e, size_t avail, SymbolLayout* out) {
  if (avail < kSymbolEntryHeader) return 0;
  const uint32_t length = SymbolLength(e);
  if (length < kSymbolEntryHeader || length > avail) return 0;
  const uint32_t flags = SymbolFlags(e);
  const uint16_t lengths[3] = {SymbolNameLength(e), SymbolTypeNameLength(e), SymbolCommentLength(e)};
  size_t pos = Texts(e, kSymbolEntryHeader, lengths, length);
  if (pos == 0) return 0;
  if (flags & kSymFlagTypeGuid) {
    if (uint64_t(pos) + 16 > length) return 0;
    out->guid = pos;
    pos += 16;
  }
  if (flags & kSymFlagAttributes) {
    out->attributes = pos;
    pos = StepAttributes(e, pos, length);
    if (pos == 0) return 0;
  }
  if (flags & kSymFlagExtended) {
    if (uint64_t(pos) + 4 > length) return 0;
    out->extended = pos;
    const uint32_t extended = AdsLoad32(e + pos);
    pos += 4;
    // Renames hang on a bit of the extended word, not on a symbol flag, so a symbol without that
    // word has none.
    if (extended & kSymExtRenames) {
      out->renames = pos;
      pos = StepRenames(e, pos, length);
      if (pos == 0) return 0;
    }
  }
  return length;
}

// Element index of a run of attribute records from pos (count already known
// to be above index).
const uint8_t* NthAttribute(const uint8_t* e, size_t pos, uint32_t index) {
  pos += 2;
  // 4 is the two length bytes and the two NULs: name length 4 and value length 2 make 10 bytes. No
  // bounds are checked here, so the run must have passed StepAttributes.
  for (uint32_t i = 0; i < index; ++i) pos += 4 + size_t(e[pos]) + e[pos + 1];
  return e + pos;
}

const uint8_t* NthRename(const uint8_t* e, size_t pos, size_t end, uint32_t index) {
  // Records carry no count, so the walk stops at the first one without bit 31, and an index behind
  // it answers null. The 7 below is version word, name length and NUL: a name of 5 takes 12 bytes.
  for (uint32_t i = 0;; ++i) {
    const uint32_t version = AdsLoad32(e + pos);
    if (i == index) return e + pos;
    if ((version & 0x80000000u) == 0) return nullptr;
    pos += 7 + size_t(AdsLoad16(e + pos + 4));
    if (pos >= end) return nullptr;
  }
}

// Folds ASCII letters only, whatever the locale; other bytes compare by value.
inline int Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

uint32_t CheckSymbolEntry(const uint8_t* entry, size_t avail) {
  SymbolLayout layout;
  return LayOutSymbol(entry, avail, &layout);
}

uint32_t CheckDatatypeEntry(const uint8_t* entry, size_t avail) {
  DatatypeLayout layout;
  return LayOutDatatype(entry, avail, kMaxSubItemDepth, true, &layout);
}

const uint8_t* SymbolTypeGuid(const uint8_t* e) {
  SymbolLayout l;
  // The entry's own length serves as avail, so this tests only that the parts fit that length. A
  // malformed entry and an absent part give the same answer, here and in the accessors below.
  if (!LayOutSymbol(e, SymbolLength(e), &l) || !l.guid) return nullptr;
  return e + l.guid;
}

uint32_t SymbolExtendedFlags(const uint8_t* e) {
  SymbolLayout l;
  if (!LayOutSymbol(e, SymbolLength(e), &l) || !l.extended) return 0;
  return AdsLoad32(e + l.extended);
}

uint32_t SymbolAttributeCount(const uint8_t* e) {
  SymbolLayout l;
  if (!LayOutSymbol(e, SymbolLength(e), &l) || !l.attributes) return 0;
  return AdsLoad16(e + l.attributes);
}

const uint8_t* SymbolAttribute(const uint8_t* e, uint32_t index) {
  SymbolLayout l;
  if (!LayOutSymbol(e, SymbolLength(e), &l) || !l.attributes || index >= AdsLoad16(e + l.attributes)) return nullptr;
  return NthAttribute(e, l.attributes, index);
}

const uint8_t* SymbolRenameRecord(const uint8_t* e, uint32_t index) {
  SymbolLayout l;
  if (!LayOutSymbol(e, SymbolLength(e), &l) || !l.renames) return nullptr;
  return NthRename(e, l.renames, SymbolLength(e), index);
}

const uint8_t* DatatypeArrayDimension(const uint8_t* e, uint32_t index) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || index >= DatatypeArrayDims(e)) return nullptr;
  return e + l.dims + 8 * size_t(index);
}

const uint8_t* DatatypeSubItem(const uint8_t* e, uint32_t index) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || index >= DatatypeSubItemCount(e)) return nullptr;
  const uint8_t* sub = e + l.subItems;
  // Sub-items differ in length, so the walk starts at the first each time, and a loop over all of
  // them by index takes quadratic time.
  for (uint32_t i = 0; i < index; ++i) sub += DatatypeLength(sub);
  return sub;
}

const uint8_t* DatatypeTypeGuid(const uint8_t* e) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.guid) return nullptr;
  return e + l.guid;
}

const uint8_t* DatatypeCopyMask(const uint8_t* e) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.copyMask) return nullptr;
  return e + l.copyMask;
}

uint32_t DatatypeMethodCount(const uint8_t* e) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.methods) return 0;
  return AdsLoad16(e + l.methods);
}

const uint8_t* DatatypeMethod(const uint8_t* e, uint32_t index) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.methods || index >= AdsLoad16(e + l.methods))
    return nullptr;
  const uint8_t* m = e + l.methods + 2;
  for (uint32_t i = 0; i < index; ++i) m += MethodLength(m);
  return m;
}

uint32_t DatatypeAttributeCount(const uint8_t* e) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.attributes) return 0;
  return AdsLoad16(e + l.attributes);
}

const uint8_t* DatatypeAttribute(const uint8_t* e, uint32_t index) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.attributes || index >= AdsLoad16(e + l.attributes))
    return nullptr;
  return NthAttribute(e, l.attributes, index);
}

uint32_t DatatypeEnumCount(const uint8_t* e) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.enums) return 0;
  return AdsLoad16(e + l.enums);
}

const uint8_t* DatatypeEnumValue(const uint8_t* e, uint32_t index) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.enums || index >= AdsLoad16(e + l.enums))
    return nullptr;
  size_t pos = l.enums + 2;
  // 2 is the length byte and the NUL: name length 3 and a value of 2 bytes make 7.
  for (uint32_t i = 0; i < index; ++i) pos += 2 + size_t(e[pos]) + DatatypeSize(e);
  return e + pos;
}

const uint8_t* DatatypeRenameRecord(const uint8_t* e, uint32_t index) {
  DatatypeLayout l;
  if (!LayOutDatatype(e, DatatypeLength(e), 0, false, &l) || !l.renames) return nullptr;
  return NthRename(e, l.renames, DatatypeLength(e), index);
}

const uint8_t* MethodParameter(const uint8_t* m, uint32_t index) {
  const uint32_t length = MethodLength(m);
  if (length < kMethodEntryHeader || index >= MethodParameterCount(m)) return nullptr;
  const uint16_t lengths[3] = {AdsLoad16(m + MethodEntryField::kNameLength),
                               AdsLoad16(m + MethodEntryField::kReturnTypeNameLength),
                               AdsLoad16(m + MethodEntryField::kCommentLength)};
  size_t pos = Texts(m, kMethodEntryHeader, lengths, length);
  if (pos == 0) return nullptr;
  for (uint32_t i = 0;; ++i) {
    // Checked again on the way, since a method reached through the shallow layout has only had its
    // length tested.
    if (uint64_t(pos) + kParameterEntryHeader > length) return nullptr;
    const uint32_t parameterLength = AdsLoad32(m + pos);
    if (parameterLength < kParameterEntryHeader || uint64_t(pos) + parameterLength > length) return nullptr;
    if (i == index) return m + pos;
    pos += parameterLength;
  }
}

int CompareNamesNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = Fold(static_cast<unsigned char>(*a)), cb = Fold(static_cast<unsigned char>(*b));
    // NUL is the lowest value, so a name sorts before its longer extensions: "ab" before "abc".
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int CompareNameNoCaseN(const char* key, size_t length, const char* name) {
  for (size_t i = 0; i < length; ++i) {
    // name is not read past its NUL: there the key's byte either differs or is a NUL too, and both
    // cases return.
    const int ck = Fold(static_cast<unsigned char>(key[i])), cn = Fold(static_cast<unsigned char>(name[i]));
    if (ck != cn) return ck < cn ? -1 : 1;
    if (cn == 0) return 0;  // the key holds a NUL too: both end here
  }
  // The key matched in full; a longer name makes it a prefix, which sorts first: key "ab" against
  // "abc" gives -1.
  return name[length] == 0 ? 0 : -1;
}

}  // namespace QbIoKyr
