/*
 * Serializes type and item descriptions into one memory block: a 24-byte header, then the symbol
 * entries, then one datatype entry per distinct type GUID. BuildAdsSymbolBlock first sizes the
 * symbol entries while CollectTypes gathers their types, nested ones included, in an AdsTypeSet;
 * it then allocates once and writes. No write is bounds-checked, so EntrySize and WriteEntry must
 * agree byte for byte, and a description must not change between the two passes. The descriptions
 * keep pointers to names, comments, attributes and element types, so those must outlive them.
 */
#include "ads/AdsTypeDesc.h"

#include <cstdio>
#include <cstring>

#include "ads/AdsEntries.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {
namespace {

constexpr QbResult kNoPointer = 0x80004003u;
// The low word, 0x70A, is the ADS code for memory that cannot be had.
constexpr QbResult kNoMemory = 0x9811070Au;

uint32_t TextLength(const char* text) { return text ? uint32_t(std::strlen(text)) : 0; }
// Caps the length at 255 because it is stored in one byte: a 300-character name is sized,
// announced and copied as its first 255 characters, so sizing and writing stay in step.
uint8_t ShortLength(const char* text) {
  const uint32_t n = TextLength(text);
  return uint8_t(n > 255 ? 255 : n);
}

bool GuidIsZero(const QbGuid& guid) {
  static constexpr QbGuid kZero{};
  return guid == kZero;
}

QbGuid ElementaryGuid(uint8_t guidByte) {
  QbGuid guid{};
  guid.data1 = kAdsElementaryGuidData1;
  guid.data4[7] = guidByte;
  return guid;
}

// Writes a text of length bytes and its NUL; answers the position after.
uint8_t* PutText(uint8_t* out, const char* text, uint32_t length) {
  // An empty text may come from a null pointer, which must not reach memcpy; its NUL is still
  // written, so it takes one byte.
  if (length) std::memcpy(out, text, length);
  out[length] = 0;
  return out + length + 1;
}

// Two bytes for the count, then per attribute two length bytes, two NULs and the texts: one
// attribute "a" = "bc" takes 2 + 1 + 2 + 4 = 9 bytes. With no attributes even the count is left
// out, so PutAttributes may only be called for a nonzero count.
uint32_t AttributeBlockSize(uint16_t count, const AdsAttribute* attributes) {
  if (count == 0) return 0;
  uint32_t size = 2;
  for (uint32_t i = 0; i < count; ++i)
    size += ShortLength(attributes[i].name) + ShortLength(attributes[i].value) + 4;
  return size;
}

uint8_t* PutAttributes(uint8_t* out, uint16_t count, const AdsAttribute* attributes) {
  AdsStore16(out, count);
  out += 2;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t nameLength = ShortLength(attributes[i].name), valueLength = ShortLength(attributes[i].value);
    *out++ = nameLength;
    *out++ = valueLength;
    out = PutText(out, attributes[i].name, nameLength);
    out = PutText(out, attributes[i].value, valueLength);
  }
  return out;
}

// The array GUID byte YY for an elementary element's byte XX; 0: none.
uint8_t ArrayGuidByte(uint8_t element) {
  static constexpr uint8_t kTable[][2] = {{1, 3},   {2, 9},   {3, 8},   {4, 4},   {5, 11},  {6, 10},
                                          {7, 5},   {8, 13},  {9, 12},  {10, 6},  {11, 15}, {12, 14},
                                          {13, 23}, {14, 24}, {16, 32}, {48, 33}};
  for (const auto& row : kTable)
    if (row[0] == element) return row[1];
  return 0;
}

}  // namespace

// --- CAdsDataTypeDesc ---------------------------------------------------------

CAdsDataTypeDesc::CAdsDataTypeDesc(const char* name, const char* typeName, const char* comment, const QbGuid& guid,
                                   uint32_t size, uint32_t adsType, uint32_t flags)
    : name_(name ? name : ""),
      typeName_(typeName ? typeName : ""),
      comment_(comment ? comment : ""),
      guid_(guid),
      size_(size),
      adsType_(adsType),
      flags_(flags | 0x1) {
  if (!GuidIsZero(guid_)) flags_ |= kDtFlagTypeGuid;
}

CAdsDataTypeDesc::~CAdsDataTypeDesc() = default;

bool CAdsDataTypeDesc::HasGuid() const { return !GuidIsZero(guid_); }

// A null array forces the count to 0, so the code that sizes and writes can index the array
// whenever the count is nonzero.
void CAdsDataTypeDesc::SetAttributes(uint16_t count, const AdsAttribute* attributes) {
  attributeCount_ = attributes ? count : 0;
  attributes_ = attributes;
}

void CAdsDataTypeDesc::SetEnumValues(uint16_t count, const AdsEnumValue* values) {
  enumCount_ = values ? count : 0;
  enumValues_ = values;
}

// 45 is the fixed header plus the NULs of three texts. A type "INT" with a GUID and no other text,
// attributes or enum values takes 45 + 3 + 16 = 64 bytes. Whatever is added here needs its
// counterpart in WriteEntry.
uint32_t CAdsDataTypeDesc::EntrySize() const {
  uint32_t size = 45 + TextLength(name_) + TextLength(typeName_) + TextLength(comment_);
  if (flags_ & kDtFlagTypeGuid) size += 16;
  size += AttributeBlockSize(attributeCount_, attributes_);
  if (enumCount_) {
    size += 2;
    // Each value takes a length byte, the name, a NUL and size_ bytes of data: "On" in a 2-byte
    // enum takes 2 + 2 + 2 = 6.
    for (uint32_t i = 0; i < enumCount_; ++i) size += ShortLength(enumValues_[i].name) + size_ + 2;
  }
  return size;
}

// A type without nested types has nothing to add; true means that no allocation failed.
bool CAdsDataTypeDesc::CollectTypes(AdsTypeSet&, bool) const { return true; }

void CAdsDataTypeDesc::WriteEntry(uint8_t* out) const {
  const uint32_t nameLength = TextLength(name_), typeLength = TextLength(typeName_),
                 commentLength = TextLength(comment_);
  // The flags for optional parts are derived on a local copy, so they match what is written below
  // and flags_ stays unchanged.
  uint32_t flags = flags_;
  if (attributeCount_) flags |= kDtFlagAttributes;
  if (enumCount_) flags |= kDtFlagEnums;
  if (IsIncomplete()) flags |= kDtFlagIncomplete;
  // EntrySize is virtual, so an array's length includes the 8 bytes its own WriteAfterTexts adds.
  AdsStore32(out + DatatypeEntryField::kLength, EntrySize());
  AdsStore32(out + 4, 1);
  AdsStore32(out + DatatypeEntryField::kSize, size_);
  AdsStore32(out + DatatypeEntryField::kOffs, offs_);
  AdsStore32(out + DatatypeEntryField::kAdsType, adsType_);
  AdsStore32(out + DatatypeEntryField::kFlags, flags);
  AdsStore16(out + DatatypeEntryField::kNameLength, uint16_t(nameLength));
  AdsStore16(out + DatatypeEntryField::kTypeNameLength, uint16_t(typeLength));
  AdsStore16(out + DatatypeEntryField::kCommentLength, uint16_t(commentLength));
  uint8_t* cursor = out + kDatatypeEntryHeader;
  cursor = PutText(cursor, name_, nameLength);
  cursor = PutText(cursor, typeName_, typeLength);
  cursor = PutText(cursor, comment_, commentLength);
  // The tail has a fixed order: texts, array bounds, GUID, attributes, enum values.
  // WriteAfterTexts is the point where a derived type puts its own data between texts and
  // attributes.
  cursor = WriteAfterTexts(out, cursor);
  if (attributeCount_) cursor = PutAttributes(cursor, attributeCount_, attributes_);
  if (enumCount_) {
    AdsStore16(cursor, enumCount_);
    cursor += 2;
    for (uint32_t i = 0; i < enumCount_; ++i) {
      const uint8_t length = ShortLength(enumValues_[i].name);
      *cursor++ = length;
      cursor = PutText(cursor, enumValues_[i].name, length);
      // Without a value the bytes are skipped, not written; they read as zero because
      // BuildAdsSymbolBlock clears the block first.
      if (size_ && enumValues_[i].value) std::memcpy(cursor, enumValues_[i].value, size_);
      cursor += size_;
    }
  }
}

uint8_t* CAdsDataTypeDesc::WriteAfterTexts(uint8_t*, uint8_t* cursor) const {
  // Tests the flag and not HasGuid, as EntrySize does: an array with a derived GUID has one
  // without the flag, and its 16 bytes are not counted there.
  if (flags_ & kDtFlagTypeGuid) {
    std::memcpy(cursor, &guid_, 16);
    cursor += 16;
  }
  return cursor;
}

bool CAdsDataTypeDesc::IsElementary() const { return false; }
bool CAdsDataTypeDesc::IsIncomplete() const { return false; }

// --- CAdsBasicTypeDesc --------------------------------------------------------

CAdsBasicTypeDesc::CAdsBasicTypeDesc(const char* name, uint32_t size, uint32_t adsType, uint8_t guidByte,
                                     const QbGuid& guid, uint32_t flags, const char* comment)
    : CAdsDataTypeDesc(name, "", comment, guid, size, adsType, flags) {
  // A nonzero byte replaces the GUID passed in. The flag is set again here because the base
  // constructor saw only the passed GUID, which may be zero.
  if (guidByte != 0) {
    guid_ = ElementaryGuid(guidByte);
    flags_ |= kDtFlagTypeGuid;
  }
}

bool CAdsBasicTypeDesc::IsElementary() const { return true; }

// --- CAdsArrayTypeDesc --------------------------------------------------------

namespace {
uint32_t ArraySize(const CAdsDataTypeDesc* element, uint32_t count) {
  // Multiplies in 64 bits and saturates: 0x10000 elements of 0x10000 bytes would wrap to 0 in 32
  // bits and give 0xFFFFFFFF here.
  const uint64_t size = uint64_t(element ? element->Size() : 0) * count;
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
}
}  // namespace

// The base gets an empty name because the real one is built from typeName_, the element's name.
// With an array as element the names nest, as in "ARRAY [0..1] OF ARRAY [0..3] OF INT".
CAdsArrayTypeDesc::CAdsArrayTypeDesc(const CAdsDataTypeDesc* element, uint32_t count, int32_t lowerBound,
                                     const QbGuid& guid, uint32_t flags, const char* comment)
    : CAdsDataTypeDesc("", element ? element->Name() : "", comment, guid, ArraySize(element, count),
                       element ? element->AdsType() : 0, flags),
      element_(element),
      count_(count),
      lowerBound_(lowerBound) {
  DeriveArrayGuid();
  // 37 covers the 14 fixed characters, two bounds of up to 11 characters ("-2147483648") and the
  // NUL.
  const uint64_t bufferSize = uint64_t(TextLength(typeName_)) + 37;
  nameBuffer_ = static_cast<char*>(QbMemAllocateWrapper(bufferSize));
  if (nameBuffer_) {
    // The upper bound is inclusive: lower bound 1 and count 10 give 1 + 10 - 1 = 10, so "ARRAY
    // [1..10] OF INT". If the buffer could not be allocated, the name stays empty.
    const long upper = long(lowerBound) + long(count) - 1;
    std::snprintf(nameBuffer_, bufferSize, "ARRAY [%ld..%ld] OF %s", long(lowerBound), upper, typeName_);
    name_ = nameBuffer_;
  }
}

CAdsArrayTypeDesc::~CAdsArrayTypeDesc() {
  // name_ points into the buffer, so it is redirected before the buffer goes. An array that has
  // this one as its element still points to the old name and must not be used afterwards.
  name_ = "";
  QbMemFreeWrapper(nameBuffer_);
}

void CAdsArrayTypeDesc::DeriveArrayGuid() {
  // A GUID given by the caller takes precedence over a derived one.
  if (HasGuid() || !element_) return;
  const QbGuid& elementGuid = element_->Guid();
  // Only an elementary GUID in its whole form: a derived array GUID also
  // starts with the elementary field, and deriving from it would give an
  // array of arrays the GUID of a plain array of another element.
  if (elementGuid != ElementaryGuid(elementGuid.data4[7])) return;
  const uint8_t yy = ArrayGuidByte(elementGuid.data4[7]);
  // An element byte without a row in the table leaves the array's GUID at zero.
  if (yy == 0) return;
  // The derived GUID does not set flag 0x80: the flags were computed before.
  const uint32_t last = count_ - 1;
  // The last index goes in with its high byte first: 300 elements give 299 = 0x12B, so data4[6] is
  // 0x01 and data4[7] is 0x2B. The lower bound plays no part.
  guid_ = QbGuid{};
  guid_.data1 = kAdsElementaryGuidData1;
  guid_.data4[3] = yy;
  guid_.data4[4] = uint8_t(last >> 24);
  guid_.data4[5] = uint8_t(last >> 16);
  guid_.data4[6] = uint8_t(last >> 8);
  guid_.data4[7] = uint8_t(last);
}

// The 8 bytes are the lower bound and the element count of the single dimension.
uint32_t CAdsArrayTypeDesc::EntrySize() const { return CAdsDataTypeDesc::EntrySize() + 8; }

bool CAdsArrayTypeDesc::CollectTypes(AdsTypeSet& set, bool skipElementary) const {
  if (!element_ || (skipElementary && element_->IsElementary())) return true;
  // The element is added before its own types are walked, and walked only when it is new: if its
  // GUID is already in the set, its nested types were collected at the first meeting.
  const int added = set.Add(element_);
  if (added < 0) return false;
  return added == 0 || element_->CollectTypes(set, skipElementary);
}

uint8_t* CAdsArrayTypeDesc::WriteAfterTexts(uint8_t* entry, uint8_t* cursor) const {
  // The dimension count sits in the fixed header, so it is stored through entry, while the bounds
  // go to the cursor ahead of the GUID. It is 1 because a nested array is described by its element
  // type's own entry.
  AdsStore16(entry + DatatypeEntryField::kArrayDims, 1);
  AdsStore32(cursor, uint32_t(lowerBound_));
  AdsStore32(cursor + 4, count_);
  return CAdsDataTypeDesc::WriteAfterTexts(entry, cursor + 8);
}

// --- CAdsItemDesc -------------------------------------------------------------

CAdsItemDesc::CAdsItemDesc(const char* prefix, const char* name, const CAdsDataTypeDesc* type, uint32_t indexGroup,
                           uint32_t indexOffset, uint16_t flags, const char* comment, uint16_t attributeCount,
                           const AdsAttribute* attributes)
    : prefix_(prefix ? prefix : ""),
      name_(name ? name : ""),
      type_(type),
      comment_(comment),
      flags_(flags),
      indexGroup_(indexGroup),
      indexOffset_(indexOffset),
      attributeCount_(attributes ? attributeCount : 0),
      attributes_(attributes) {}

// Replaces everything except the attributes, which stay until SetAttributes is called. A null
// comment is allowed, since it counts as length 0.
void CAdsItemDesc::Set(const char* prefix, const char* name, const CAdsDataTypeDesc* type, uint32_t indexGroup,
                       uint32_t indexOffset, uint16_t flags, const char* comment) {
  prefix_ = prefix ? prefix : "";
  name_ = name ? name : "";
  type_ = type;
  indexGroup_ = indexGroup;
  indexOffset_ = indexOffset;
  flags_ = flags;
  comment_ = comment;
}

void CAdsItemDesc::SetAttributes(uint16_t count, const AdsAttribute* attributes) {
  attributeCount_ = attributes ? count : 0;
  attributes_ = attributes;
}

uint32_t CAdsItemDesc::EntrySize() const {
  // Prefix and name form one text with a single NUL. Prefix "Main.", name "x" and type "INT" with
  // a GUID and no comment take 30 + 5 + 1 + 1 + 3 + 1 + 0 + 1 + 16 = 58 bytes.
  uint32_t size = 30 + TextLength(prefix_) + TextLength(name_) + 1 + TextLength(type_ ? type_->Name() : "") + 1 +
                  TextLength(comment_) + 1;
  // Asks for the GUID itself and not the type's flag, so a symbol of an array with a derived GUID
  // carries that GUID although the array's datatype entry may not.
  if (type_ && type_->HasGuid()) size += 16;
  return size + AttributeBlockSize(attributeCount_, attributes_);
}

bool CAdsItemDesc::CollectTypes(AdsTypeSet& set) const {
  if (!type_) return true;
  const int added = set.Add(type_);
  if (added < 0) return false;
  // Passes false so that elementary element types of arrays get datatype entries too.
  return added == 0 || type_->CollectTypes(set, false);
}

void CAdsItemDesc::WriteEntry(uint8_t* out) const {
  const uint32_t prefixLength = TextLength(prefix_), nameLength = TextLength(name_);
  const char* typeName = type_ ? type_->Name() : "";
  const uint32_t typeLength = TextLength(typeName), commentLength = TextLength(comment_);
  const bool guid = type_ && type_->HasGuid();
  uint16_t flags = flags_;
  if (guid) flags |= kSymFlagTypeGuid;
  if (attributeCount_) flags |= kSymFlagAttributes;
  AdsStore32(out + SymbolEntryField::kLength, EntrySize());
  AdsStore32(out + SymbolEntryField::kIndexGroup, indexGroup_);
  AdsStore32(out + SymbolEntryField::kIndexOffset, indexOffset_);
  // An item without a type is still written, with size 0, ADS type 0 and an empty type name.
  AdsStore32(out + SymbolEntryField::kSize, type_ ? type_->Size() : 0);
  AdsStore32(out + SymbolEntryField::kAdsType, type_ ? type_->AdsType() : 0);
  AdsStore16(out + SymbolEntryField::kFlags, flags);
  AdsStore16(out + SymbolEntryField::kNameLength, uint16_t(prefixLength + nameLength));
  AdsStore16(out + SymbolEntryField::kTypeNameLength, uint16_t(typeLength));
  AdsStore16(out + SymbolEntryField::kCommentLength, uint16_t(commentLength));
  uint8_t* cursor = out + kSymbolEntryHeader;
  // The prefix is copied without a NUL so that the name follows directly and both read as one
  // text, as the summed name length announces.
  if (prefixLength) std::memcpy(cursor, prefix_, prefixLength);
  cursor = PutText(cursor + prefixLength, name_, nameLength);
  cursor = PutText(cursor, typeName, typeLength);
  cursor = PutText(cursor, comment_, commentLength);
  if (guid) {
    std::memcpy(cursor, &type_->Guid(), 16);
    cursor += 16;
  }
  if (attributeCount_) PutAttributes(cursor, attributeCount_, attributes_);
}

// --- AdsTypeSet ---------------------------------------------------------------

AdsTypeSet::~AdsTypeSet() {
  // The nodes live inside the blocks, so freeing the blocks releases them all; next is read before
  // its block goes. The types themselves are not owned and stay untouched.
  while (blocks_) {
    Block* next = blocks_->next;
    QbMemFreeWrapper(blocks_);
    blocks_ = next;
  }
}

uint32_t AdsTypeSet::BucketOf(const QbGuid& guid) {
  // Folds the GUID's 16 bytes into one word; equal GUIDs land in the same bucket, which is what
  // lets Add search a single chain.
  uint32_t words[4];
  std::memcpy(words, &guid, 16);
  return (words[0] ^ words[1] ^ words[2] ^ words[3]) % kBuckets;
}

// Answers 1 for a new type, 0 when its GUID is already present and -1 without memory. The first
// type met with a GUID represents it; later ones are dropped. After the search, link is the empty
// end of the chain, where the new node is hung.
int AdsTypeSet::Add(const CAdsDataTypeDesc* type) {
  Node** link = &buckets_[BucketOf(type->Guid())];
  for (; *link; link = &(*link)->next)
    if ((*link)->type->Guid() == type->Guid()) return 0;
  // Nodes are taken from the newest block in turn; a full one gets a successor in front of the
  // list. On failure nothing has been linked yet, so the set stays usable.
  if (usedInBlock_ == kNodesPerBlock) {
    auto* block = static_cast<Block*>(QbMemAllocateWrapper(sizeof(Block)));
    if (!block) return -1;
    block->next = blocks_;
    blocks_ = block;
    usedInBlock_ = 0;
  }
  Node* node = &blocks_->nodes[usedInBlock_++];
  *node = Node{type, nullptr};
  *link = node;  // chain order is the order of first meeting
  ++count_;
  return 1;
}

// --- BuildAdsSymbolBlock ------------------------------------------------------

QbResult BuildAdsSymbolBlock(uint32_t count, const CAdsItemDesc* const* items, uint8_t** block) {
  // On success the caller owns *block, which comes from QbMemAllocateWrapper; on later failures it
  // stays null, because it is set only once everything is written.
  if (!block) return kNoPointer;
  *block = nullptr;
  AdsTypeSet set;
  uint64_t symbolBytes = 0, datatypeBytes = 0;
  // A null array is accepted for count 0; the result is then the bare 24-byte header.
  if (count != 0 && !items) return kNoPointer;
  for (uint32_t i = 0; i < count; ++i) {
    if (!items[i]) return kNoPointer;
    symbolBytes += items[i]->EntrySize();
    if (!items[i]->CollectTypes(set)) return kNoMemory;
  }
  set.ForEach([&](const CAdsDataTypeDesc* type) { datatypeBytes += type->EntrySize(); });
  // The header holds both byte counts in 32 bits, so larger totals cannot be expressed and are
  // refused before anything is allocated.
  if (symbolBytes > 0xFFFFFFFFull || datatypeBytes > 0xFFFFFFFFull) return kNoMemory;
  const uint64_t total = 24 + symbolBytes + datatypeBytes;
  auto* out = static_cast<uint8_t*>(QbMemAllocateWrapper(total));
  if (!out) return kNoMemory;
  // Clearing matters: the writers leave some bytes alone, such as the array dimension count of a
  // type that is no array and enum data without a value.
  std::memset(out, 0, total);
  // The words have the order of the six-word header that AllocSymbolDataShort takes: symbols,
  // symbol bytes, datatypes, datatype bytes, dynamic entries (0 here) and flags (1 here).
  const uint32_t header[6] = {count, uint32_t(symbolBytes), set.Count(), uint32_t(datatypeBytes), 0, 1};
  std::memcpy(out, header, sizeof header);
  uint8_t* cursor = out + 24;
  for (uint32_t i = 0; i < count; ++i) {
    items[i]->WriteEntry(cursor);
    cursor += items[i]->EntrySize();
  }
  // The datatype entries start right behind the last symbol entry, where the cursor stands after
  // the loop above; the header's symbol byte count leads a reader there.
  set.ForEach([&](const CAdsDataTypeDesc* type) {
    type->WriteEntry(cursor);
    cursor += type->EntrySize();
  });
  *block = out;
  return 0;
}

}  // namespace QbIoKyr
