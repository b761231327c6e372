// Datatype and item descriptors: how other parts of the system publish
// their own data as ADS symbols without writing entry bytes by hand. A part
// describes each published item (CAdsItemDesc) and its type (a basic or
// array descriptor), and BuildAdsSymbolBlock turns an array of items into
// one additional symbol data block: the six-word header, one SymbolEntry per
// item and one DatatypeEntry per distinct type (types are told apart by
// their GUID alone).
//
// Descriptors are built at start-up (the sixteen elementary ones at module
// load, AdsElementaryTypes.h) and only read afterwards. Texts are not
// copied: a descriptor keeps the caller's pointers, which must outlive it
// (the array descriptor's own name excepted). Nothing here runs in the
// cycle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

// The GUID of an elementary type: {18071995-0000-0000-0000-0000000000XX}.
inline constexpr uint32_t kAdsElementaryGuidData1 = 0x18071995;

struct AdsAttribute {
  const char* name;
  const char* value;
};

struct AdsEnumValue {
  const char* name;
  const void* value;  // the type's size bytes
};

class AdsTypeSet;

class CAdsDataTypeDesc {
 public:
  CAdsDataTypeDesc(const char* name, const char* typeName, const char* comment, const QbGuid& guid, uint32_t size,
                   uint32_t adsType, uint32_t flags);
  // 0
  virtual ~CAdsDataTypeDesc();
  // 1, 2: the arrays are kept, not copied.
  virtual void SetAttributes(uint16_t count, const AdsAttribute* attributes);
  virtual void SetEnumValues(uint16_t count, const AdsEnumValue* values);
  // 3: bytes of this type's DatatypeEntry.
  virtual uint32_t EntrySize() const;
  // 4: adds the types this type uses to the set; answers false when the set
  // cannot grow.
  virtual bool CollectTypes(AdsTypeSet& set, bool skipElementary) const;
  // 5: writes the DatatypeEntry into zeroed memory of EntrySize() bytes.
  virtual void WriteEntry(uint8_t* out) const;
  // 6: writes what follows the texts at cursor (entry is the entry's
  // start); answers the position after it.
  virtual uint8_t* WriteAfterTexts(uint8_t* entry, uint8_t* cursor) const;
  // 7, 8
  virtual bool IsElementary() const;
  virtual bool IsIncomplete() const;

  const char* Name() const { return name_; }
  const char* TypeName() const { return typeName_; }
  const char* Comment() const { return comment_; }
  const QbGuid& Guid() const { return guid_; }
  bool HasGuid() const;
  uint32_t Size() const { return size_; }
  uint32_t AdsType() const { return adsType_; }
  uint32_t Flags() const { return flags_; }
  uint32_t Offs() const { return offs_; }
  uint16_t AttributeCount() const { return attributeCount_; }
  uint16_t EnumCount() const { return enumCount_; }

  CAdsDataTypeDesc(const CAdsDataTypeDesc&) = delete;
  CAdsDataTypeDesc& operator=(const CAdsDataTypeDesc&) = delete;

 protected:
  const char* name_;
  const char* typeName_;
  const char* comment_;
  QbGuid guid_;
  uint32_t size_;
  uint32_t adsType_;
  uint32_t flags_;
  uint32_t offs_ = 0;
  uint16_t attributeCount_ = 0;
  const AdsAttribute* attributes_ = nullptr;
  uint16_t enumCount_ = 0;
  const AdsEnumValue* enumValues_ = nullptr;
};

// An elementary type. A nonzero GUID byte XX installs the type GUID
// {18071995-0000-0000-0000-0000000000XX} (flag 0x80).
class CAdsBasicTypeDesc : public CAdsDataTypeDesc {
 public:
  CAdsBasicTypeDesc(const char* name, uint32_t size, uint32_t adsType, uint8_t guidByte, const QbGuid& guid,
                    uint32_t flags, const char* comment);
  bool IsElementary() const override;
};

// A one-dimensional array "ARRAY [lower..upper] OF element". Without a GUID
// of its own, an array of an elementary element gets the derived GUID
// {18071995-0000-0000-0000-000000YYC3C2C1C0} (C = count - 1), without flag
// 0x80.
class CAdsArrayTypeDesc : public CAdsDataTypeDesc {
 public:
  CAdsArrayTypeDesc(const CAdsDataTypeDesc* element, uint32_t count, int32_t lowerBound, const QbGuid& guid,
                    uint32_t flags, const char* comment);
  ~CAdsArrayTypeDesc() override;
  uint32_t EntrySize() const override;
  bool CollectTypes(AdsTypeSet& set, bool skipElementary) const override;
  uint8_t* WriteAfterTexts(uint8_t* entry, uint8_t* cursor) const override;
  // 9
  virtual void DeriveArrayGuid();

  const CAdsDataTypeDesc* Element() const { return element_; }
  uint32_t ElementCount() const { return count_; }
  int32_t LowerBound() const { return lowerBound_; }

 private:
  const CAdsDataTypeDesc* element_;
  uint32_t count_;
  int32_t lowerBound_;
  char* nameBuffer_ = nullptr;
};

// One published item: becomes one SymbolEntry named prefix + name.
class CAdsItemDesc {
 public:
  CAdsItemDesc(const char* prefix, const char* name, const CAdsDataTypeDesc* type, uint32_t indexGroup,
               uint32_t indexOffset, uint16_t flags, const char* comment, uint16_t attributeCount = 0,
               const AdsAttribute* attributes = nullptr);
  CAdsItemDesc() : CAdsItemDesc("", "", nullptr, 0, 0, 0, nullptr) {}
  virtual ~CAdsItemDesc() = default;

  // 0
  virtual void Set(const char* prefix, const char* name, const CAdsDataTypeDesc* type, uint32_t indexGroup,
                   uint32_t indexOffset, uint16_t flags, const char* comment);
  // 1
  virtual void SetAttributes(uint16_t count, const AdsAttribute* attributes);
  // 2
  virtual uint32_t EntrySize() const;
  // 3
  virtual bool CollectTypes(AdsTypeSet& set) const;
  // 4: into zeroed memory of EntrySize() bytes.
  virtual void WriteEntry(uint8_t* out) const;

  const char* Prefix() const { return prefix_; }
  const char* Name() const { return name_; }
  const CAdsDataTypeDesc* Type() const { return type_; }

 private:
  const char* prefix_;
  const char* name_;
  const CAdsDataTypeDesc* type_;
  const char* comment_;
  uint16_t flags_;
  uint32_t indexGroup_;
  uint32_t indexOffset_;
  uint16_t attributeCount_;
  const AdsAttribute* attributes_;
};

// The GUID-keyed set of the types one block uses: 97 buckets (the XOR of
// the GUID's four 32-bit words modulo 97), nodes taken from blocks of 20.
class AdsTypeSet {
 public:
  static constexpr uint32_t kBuckets = 97;
  static constexpr uint32_t kNodesPerBlock = 20;

  AdsTypeSet() = default;
  ~AdsTypeSet();
  AdsTypeSet(const AdsTypeSet&) = delete;
  AdsTypeSet& operator=(const AdsTypeSet&) = delete;

  // Answers 1 when added, 0 when a type of that GUID is already in the set,
  // -1 when no node could be had.
  int Add(const CAdsDataTypeDesc* type);
  uint32_t Count() const { return count_; }
  // Visits the types in bucket order (bucket, then chain order).
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Node* head : buckets_)
      for (const Node* n = head; n; n = n->next) visit(n->type);
  }
  static uint32_t BucketOf(const QbGuid& guid);

 private:
  struct Node {
    const CAdsDataTypeDesc* type;
    Node* next;
  };
  struct Block {
    Block* next;
    Node nodes[kNodesPerBlock];
  };
  Node* buckets_[kBuckets] = {};
  Block* blocks_ = nullptr;
  uint32_t usedInBlock_ = kNodesPerBlock;
  uint32_t count_ = 0;
};

// Builds the block of the n items that items points at: 0, 0x80004003 without an out pointer,
// 0x9811070A without memory (*block stays none). The block comes from the
// runtime allocator; the caller frees it (QbMemFreeWrapper) once it is no
// longer published.
QbResult BuildAdsSymbolBlock(uint32_t count, const CAdsItemDesc* const* items, uint8_t** block);

}  // namespace QbIoKyr
