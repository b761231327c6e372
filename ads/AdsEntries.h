// The ADS entry formats of the symbol and datatype tables: SymbolEntry,
// DatatypeEntry (also the form of every sub-item), MethodInfoEntry and
// ParameterEntry, all little-endian, each led by its u32 entry length.
//
// Downloaded bytes come from a client and are never trusted: every entry is
// checked once (CheckSymbolEntry, CheckDatatypeEntry) before it is indexed,
// and every walker below reads only inside the entry it is given (an entry
// knows its own end from its length). A walker answers a pointer into the
// entry, or none when the part is absent, the index out of range or the
// entry does not hold it.
//
// Nothing here allocates or locks; the functions run in the server's request
// context and in the table builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QbIoKyr {

// --- little-endian field access ---------------------------------------------
inline uint16_t AdsLoad16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t AdsLoad32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void AdsStore16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void AdsStore32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// --- SymbolEntry --------------------------------------------------------------
namespace SymbolEntryField {
inline constexpr size_t kLength = 0, kIndexGroup = 4, kIndexOffset = 8, kSize = 12, kAdsType = 16, kFlags = 20,
                        kNameLength = 24, kTypeNameLength = 26, kCommentLength = 28, kName = 30;
}
inline constexpr size_t kSymbolEntryHeader = 30;

inline constexpr uint32_t kSymFlagPersistent = 0x1;
inline constexpr uint32_t kSymFlagBitValue = 0x2;
inline constexpr uint32_t kSymFlagReference = 0x4;
inline constexpr uint32_t kSymFlagTypeGuid = 0x8;
inline constexpr uint32_t kSymFlagInterfacePointer = 0x10;
inline constexpr uint32_t kSymFlagReadOnly = 0x20;
inline constexpr uint32_t kSymFlagMethodDeref = 0x80;
inline constexpr uint32_t kSymFlagAttributes = 0x1000;
inline constexpr uint32_t kSymFlagPersistentCopy = 0x4000;
inline constexpr uint32_t kSymFlagExtended = 0x8000;

inline constexpr uint32_t kSymExtPointerFixUp = 0x1;
inline constexpr uint32_t kSymExtNoSnapshot = 0x2;
inline constexpr uint32_t kSymExtRenames = 0x4;
inline constexpr uint32_t kSymExtPointerTable = 0x8;

// --- DatatypeEntry ------------------------------------------------------------
namespace DatatypeEntryField {
inline constexpr size_t kLength = 0, kSubItemPosition = 8, kSize = 16, kOffs = 20, kAdsType = 24, kFlags = 28,
                        kNameLength = 32, kTypeNameLength = 34, kCommentLength = 36, kArrayDims = 38,
                        kSubItems = 40, kName = 42;
}
inline constexpr size_t kDatatypeEntryHeader = 42;

inline constexpr uint32_t kDtFlagReference = 0x4;
inline constexpr uint32_t kDtFlagMethodDeref = 0x8;
inline constexpr uint32_t kDtFlagBitValues = 0x20;
inline constexpr uint32_t kDtFlagProperty = 0x40;
inline constexpr uint32_t kDtFlagTypeGuid = 0x80;
inline constexpr uint32_t kDtFlagPersistentType = 0x100;
inline constexpr uint32_t kDtFlagCopyMask = 0x200;
inline constexpr uint32_t kDtFlagInterfacePointers = 0x400;
inline constexpr uint32_t kDtFlagMethods = 0x800;
inline constexpr uint32_t kDtFlagAttributes = 0x1000;
inline constexpr uint32_t kDtFlagEnums = 0x2000;
inline constexpr uint32_t kDtFlagStatic = 0x20000;
inline constexpr uint32_t kDtFlagNoPersistence = 0x80000;
inline constexpr uint32_t kDtFlagAnySize = 0x100000;
inline constexpr uint32_t kDtFlagPersistentDatatype = 0x200000;
inline constexpr uint32_t kDtFlagPointerValues = 0x800000;
inline constexpr uint32_t kDtFlagRenames = 0x1000000;
inline constexpr uint32_t kDtFlagHiddenSubItems = 0x2000000;
inline constexpr uint32_t kDtFlagIncomplete = 0x4000000;
inline constexpr uint32_t kDtFlagPointerDatatype = 0x8000000;

// --- MethodInfoEntry and ParameterEntry ---------------------------------------
namespace MethodEntryField {
inline constexpr size_t kLength = 0, kVtableIndex = 8, kReturnSize = 12, kReturnAlignment = 16, kReturnAdsType = 40,
                        kMethodFlags = 44, kNameLength = 48, kReturnTypeNameLength = 50, kCommentLength = 52,
                        kParameters = 54, kName = 56;
}
inline constexpr size_t kMethodEntryHeader = 56;

namespace ParameterEntryField {
inline constexpr size_t kLength = 0, kSize = 4, kAlignment = 8, kAdsType = 12, kFlags = 16, kTypeGuid = 24,
                        kLengthParameter = 40;
}
inline constexpr size_t kParameterEntryHeader = 42;  // up to and with the length-parameter number

inline constexpr uint32_t kParamFlagInput = 0x1;
inline constexpr uint32_t kParamFlagOutput = 0x2;
inline constexpr uint32_t kParamFlagByReference = 0x4;
inline constexpr uint32_t kParamFlagPointerBack = 0x8;
inline constexpr uint32_t kParamFlagBoundsMask = 0x30;

// Deepest nesting of sub-items that a download may carry (each level is a
// recursion of the checker and of the walkers that follow sub-items).
inline constexpr uint32_t kMaxSubItemDepth = 32;

// --- checks -------------------------------------------------------------------
// Checks one SymbolEntry at entry, which has avail bytes before the end of
// its table: the length covers the header, the three texts with their NULs
// and every optional part the flags announce (GUID, attributes, extended
// flags, rename records), and lies inside avail. Answers the entry length,
// or 0 when the entry is malformed.
uint32_t CheckSymbolEntry(const uint8_t* entry, size_t avail);

// The same for one DatatypeEntry, with its dimensions, sub-items
// (recursively, each inside its parent and, unless static or a property,
// with offs + size inside the parent's size), GUID, copy mask, method infos
// with their parameters, attributes, enum infos and rename records; the
// product of the array dimensions must fit 32 bits.
uint32_t CheckDatatypeEntry(const uint8_t* entry, size_t avail);

// --- symbol entry readers (entries already checked) ---------------------------
inline uint32_t SymbolLength(const uint8_t* e) { return AdsLoad32(e + SymbolEntryField::kLength); }
inline uint32_t SymbolIndexGroup(const uint8_t* e) { return AdsLoad32(e + SymbolEntryField::kIndexGroup); }
inline uint32_t SymbolIndexOffset(const uint8_t* e) { return AdsLoad32(e + SymbolEntryField::kIndexOffset); }
inline uint32_t SymbolSize(const uint8_t* e) { return AdsLoad32(e + SymbolEntryField::kSize); }
inline uint32_t SymbolAdsType(const uint8_t* e) { return AdsLoad32(e + SymbolEntryField::kAdsType); }
inline uint32_t SymbolFlags(const uint8_t* e) { return AdsLoad16(e + SymbolEntryField::kFlags); }
inline uint16_t SymbolNameLength(const uint8_t* e) { return AdsLoad16(e + SymbolEntryField::kNameLength); }
inline uint16_t SymbolTypeNameLength(const uint8_t* e) { return AdsLoad16(e + SymbolEntryField::kTypeNameLength); }
inline uint16_t SymbolCommentLength(const uint8_t* e) { return AdsLoad16(e + SymbolEntryField::kCommentLength); }
inline const char* SymbolName(const uint8_t* e) { return reinterpret_cast<const char*>(e + kSymbolEntryHeader); }
inline const char* SymbolTypeName(const uint8_t* e) { return SymbolName(e) + SymbolNameLength(e) + 1; }
inline const char* SymbolComment(const uint8_t* e) { return SymbolTypeName(e) + SymbolTypeNameLength(e) + 1; }

// The 16 GUID bytes (flag 0x8), or none.
const uint8_t* SymbolTypeGuid(const uint8_t* e);
// The extended flags (flag 0x8000), 0 without.
uint32_t SymbolExtendedFlags(const uint8_t* e);
uint32_t SymbolAttributeCount(const uint8_t* e);
// Attribute i: {u8 name length, u8 value length, name, NUL, value, NUL}.
const uint8_t* SymbolAttribute(const uint8_t* e, uint32_t index);
// Rename record i: {u32 version word, u16 name length, name, NUL}.
const uint8_t* SymbolRenameRecord(const uint8_t* e, uint32_t index);

// --- datatype entry readers (entries already checked) -------------------------
inline uint32_t DatatypeLength(const uint8_t* e) { return AdsLoad32(e + DatatypeEntryField::kLength); }
inline uint32_t DatatypeSize(const uint8_t* e) { return AdsLoad32(e + DatatypeEntryField::kSize); }
inline uint32_t DatatypeOffs(const uint8_t* e) { return AdsLoad32(e + DatatypeEntryField::kOffs); }
inline uint32_t DatatypeAdsType(const uint8_t* e) { return AdsLoad32(e + DatatypeEntryField::kAdsType); }
inline uint32_t DatatypeFlags(const uint8_t* e) { return AdsLoad32(e + DatatypeEntryField::kFlags); }
inline uint16_t DatatypeNameLength(const uint8_t* e) { return AdsLoad16(e + DatatypeEntryField::kNameLength); }
inline uint16_t DatatypeTypeNameLength(const uint8_t* e) {
  return AdsLoad16(e + DatatypeEntryField::kTypeNameLength);
}
inline uint16_t DatatypeCommentLength(const uint8_t* e) { return AdsLoad16(e + DatatypeEntryField::kCommentLength); }
inline uint16_t DatatypeArrayDims(const uint8_t* e) { return AdsLoad16(e + DatatypeEntryField::kArrayDims); }
inline uint16_t DatatypeSubItemCount(const uint8_t* e) { return AdsLoad16(e + DatatypeEntryField::kSubItems); }
inline const char* DatatypeName(const uint8_t* e) {
  return reinterpret_cast<const char*>(e + kDatatypeEntryHeader);
}
inline const char* DatatypeTypeName(const uint8_t* e) { return DatatypeName(e) + DatatypeNameLength(e) + 1; }
inline const char* DatatypeComment(const uint8_t* e) { return DatatypeTypeName(e) + DatatypeTypeNameLength(e) + 1; }

// Dimension i: {u32 lower bound, u32 element count}, or none.
const uint8_t* DatatypeArrayDimension(const uint8_t* e, uint32_t index);
const uint8_t* DatatypeSubItem(const uint8_t* e, uint32_t index);
const uint8_t* DatatypeTypeGuid(const uint8_t* e);
const uint8_t* DatatypeCopyMask(const uint8_t* e);
uint32_t DatatypeMethodCount(const uint8_t* e);
const uint8_t* DatatypeMethod(const uint8_t* e, uint32_t index);
uint32_t DatatypeAttributeCount(const uint8_t* e);
const uint8_t* DatatypeAttribute(const uint8_t* e, uint32_t index);
uint32_t DatatypeEnumCount(const uint8_t* e);
// Enum value i: {u8 name length, name, NUL, value of the type's size}.
const uint8_t* DatatypeEnumValue(const uint8_t* e, uint32_t index);
const uint8_t* DatatypeRenameRecord(const uint8_t* e, uint32_t index);

// --- method and parameter readers ---------------------------------------------
inline uint32_t MethodLength(const uint8_t* m) { return AdsLoad32(m + MethodEntryField::kLength); }
inline uint16_t MethodNameLength(const uint8_t* m) { return AdsLoad16(m + MethodEntryField::kNameLength); }
inline uint16_t MethodParameterCount(const uint8_t* m) { return AdsLoad16(m + MethodEntryField::kParameters); }
inline const char* MethodName(const uint8_t* m) { return reinterpret_cast<const char*>(m + kMethodEntryHeader); }
// Parameter i of a method, or none.
const uint8_t* MethodParameter(const uint8_t* m, uint32_t index);

// --- names --------------------------------------------------------------------
// ASCII case-insensitive order of NUL-terminated names (A-Z fold to a-z,
// other bytes as unsigned values).
int CompareNamesNoCase(const char* a, const char* b);
// The first length characters of key against a NUL-terminated name: the
// name must end after length characters; a longer name sorts after the key.
int CompareNameNoCaseN(const char* key, size_t length, const char* name);

}  // namespace QbIoKyr
