// Datatype and item descriptors and the blocks BuildAdsSymbolBlock makes of
// them, read back through the table builder as a client's download would.
#include <gtest/gtest.h>

#include <string>

#include "AdsTableBytes.h"
#include "ads/AdsElementaryTypes.h"
#include "ads/AdsTypeDesc.h"
#include "ads/AdsTypeNames.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/module/StaticObjectRegistry.h"
#include "qb/QbOsSysControl.h"

namespace adstabletest {
namespace {

using namespace QbIoKyr;

// Formats the GUID in the braced 8-4-4-4-12 layout with lowercase digits, so a mismatch prints
// readable text. The fourth group comes from the first two bytes of data4. The text takes 38
// characters and its terminator, which fits the 40-byte buffer.
std::string GuidText(const QbGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// The descriptors are built once for the suite, while tables_ belongs to the fixture object that
// gtest creates anew for each test. A block installed by one test therefore cannot answer a lookup
// in another.
class TypeDescTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Entries left by other suites must go first, because the first test expects exactly 16
    // registrations afterwards.
    ModuleStaticObjects().Clear();
    ConstructElementaryTypeDescs();
  }
  static void TearDownTestSuite() { ModuleStaticObjects().RunAll(); }
  static const CAdsBasicTypeDesc* Type(AdsElementaryType t) { return ElementaryTypeDesc(t); }

  // Installs a block as a client's full download would, with the sort bit
  // (the block's datatypes follow the type set's bucket order).
  void Install(uint8_t* block) {
    // The block starts with six 32-bit words, 24 bytes in all: symbol count, symbol bytes,
    // datatype count, datatype bytes, and two more that are not needed for the download. Copying
    // them out avoids any assumption about the block's alignment.
    uint32_t words[6];
    std::memcpy(words, block, sizeof words);
    Tables t;
    t.symbolCount = words[0];
    t.symbols.assign(block + 24, block + 24 + words[1]);
    t.datatypeCount = words[2];
    // The datatypes follow the symbols without a gap. With 60 symbol bytes they would start at
    // offset 84 and run for words[3] bytes.
    t.datatypes.assign(block + 24 + words[1], block + 24 + words[1] + words[3]);
    // Everything was copied out of the block by now, so callers may free it right after this call.
    // A failing ASSERT leaves only this helper; the calling test goes on and fails at its lookups.
    ASSERT_EQ(Write(tables_, kAdsGroupNewSymbolData, NewSymbolData(t, 0, 0x8)), 0u);
  }
  AdsSymbolTables tables_;
};

TEST_F(TypeDescTest, TheSixteenElementaryDescriptors) {
  struct Row {
    AdsElementaryType type;
    const char* name;
    uint32_t size, adsType, flags;
    uint8_t guidByte;
  };
  // guidByte is written in decimal here but compared as two hex digits, so 16 for BIT must show up
  // as "10" and 48 for BOOL as "30" at the end of the GUID.
  const Row rows[] = {
      {AdsElementaryType::Bit, "BIT", 1, 33, 0xA1, 16},     {AdsElementaryType::Bool, "BOOL", 1, 17, 0x81, 48},
      {AdsElementaryType::Byte, "BYTE", 1, 17, 0x81, 1},    {AdsElementaryType::Dint, "DINT", 4, 3, 0x81, 9},
      {AdsElementaryType::Dword, "DWORD", 4, 19, 0x81, 7},  {AdsElementaryType::Int, "INT", 2, 2, 0x81, 6},
      {AdsElementaryType::Lint, "LINT", 8, 20, 0x81, 12},   {AdsElementaryType::Lreal, "LREAL", 8, 5, 0x81, 14},
      {AdsElementaryType::Lword, "LWORD", 8, 21, 0x81, 10}, {AdsElementaryType::Real, "REAL", 4, 4, 0x81, 13},
      {AdsElementaryType::Sint, "SINT", 1, 16, 0x81, 3},    {AdsElementaryType::Udint, "UDINT", 4, 19, 0x81, 8},
      {AdsElementaryType::Uint, "UINT", 2, 18, 0x81, 5},    {AdsElementaryType::Ulint, "ULINT", 8, 21, 0x81, 11},
      {AdsElementaryType::Usint, "USINT", 1, 17, 0x81, 2},  {AdsElementaryType::Word, "WORD", 2, 18, 0x81, 4},
  };
  for (const Row& r : rows) {
    const CAdsBasicTypeDesc* d = Type(r.type);
    ASSERT_NE(d, nullptr) << r.name;
    EXPECT_STREQ(d->Name(), r.name);
    EXPECT_EQ(d->Size(), r.size) << r.name;
    EXPECT_EQ(d->AdsType(), r.adsType) << r.name;
    EXPECT_EQ(d->Flags(), r.flags) << r.name;
    EXPECT_TRUE(d->IsElementary());
    char expected[40];
    std::snprintf(expected, sizeof expected, "{18071995-0000-0000-0000-0000000000%02x}", r.guidByte);
    EXPECT_EQ(GuidText(d->Guid()), expected) << r.name;
  }
  // The descriptor of BOOL publishes type id 17; the name table of the
  // type-name helpers answers 33 for the same name.
  EXPECT_EQ(Type(AdsElementaryType::Bool)->AdsType(), 17u);
  EXPECT_EQ(GetAdsTypeByName("BOOL"), 33u);
  // Sixteen destructors registered.
  EXPECT_EQ(ModuleStaticObjects().Count(), 16u);
}

TEST_F(TypeDescTest, ArrayNamesAndDerivedGuids) {
  // Ten elements from lower bound 0 give the upper bound 0 + 10 - 1 = 9, and 10 * 2 bytes give the
  // size 20. The ADS type id is that of the element.
  const CAdsArrayTypeDesc zero(Type(AdsElementaryType::Int), 10, 0, QbGuid{}, 0, "");
  EXPECT_STREQ(zero.Name(), "ARRAY [0..9] OF INT");
  EXPECT_EQ(zero.Size(), 20u);
  EXPECT_EQ(zero.AdsType(), 2u);
  EXPECT_STREQ(zero.TypeName(), "INT");
  // The last four bytes hold the element count less one, most significant byte first: 10 elements
  // give 00000009.
  EXPECT_EQ(GuidText(zero.Guid()), "{18071995-0000-0000-0000-000a00000009}");
  // A derived GUID is reported by Guid() but not flagged, so the datatype entry written for such
  // an array carries none. The test with two items checks that on the finished block.
  EXPECT_EQ(zero.Flags() & kDtFlagTypeGuid, 0u);
  const CAdsArrayTypeDesc one(Type(AdsElementaryType::Int), 10, 1, QbGuid{}, 0, "");
  EXPECT_STREQ(one.Name(), "ARRAY [1..10] OF INT");
  // The lower bound does not enter the derived GUID, so [0..9] and [1..10] of the same element
  // type share one although their names differ.
  EXPECT_EQ(one.Guid(), zero.Guid());
  // The count is 16909060, so the upper bound is -5 + 16909060 - 1 = 16909054. Four different
  // bytes in the count make the byte order visible: 0x01020304 - 1 ends the GUID as 01020303.
  const CAdsArrayTypeDesc negative(Type(AdsElementaryType::Lreal), 0x01020304, -5, QbGuid{}, 0, "");
  EXPECT_STREQ(negative.Name(), "ARRAY [-5..16909054] OF LREAL");
  EXPECT_EQ(GuidText(negative.Guid()), "{18071995-0000-0000-0000-001801020303}");
  // An own GUID is kept and flagged; an array of an array derives nothing.
  const QbGuid own = QbMakeGuid("{0A0B0C0D-0000-0000-0000-000000000001}");
  const CAdsArrayTypeDesc owned(Type(AdsElementaryType::Int), 3, 0, own, 0, "");
  EXPECT_EQ(owned.Guid(), own);
  // 0x81 is the flag 0x1 that the type without a GUID also shows in its entry, plus the type GUID
  // bit.
  EXPECT_EQ(owned.Flags(), 0x81u);
  const CAdsArrayTypeDesc nested(&zero, 2, 0, QbGuid{}, 0, "");
  EXPECT_STREQ(nested.Name(), "ARRAY [0..1] OF ARRAY [0..9] OF INT");
  EXPECT_FALSE(nested.HasGuid());
  // Without memory for its name the array keeps an empty one.
  QbStandInFailAllocationsAfter(0);
  const CAdsArrayTypeDesc unnamed(Type(AdsElementaryType::Int), 2, 0, QbGuid{}, 0, "");
  QbStandInFailAllocationsAfter(-1);
  EXPECT_STREQ(unnamed.Name(), "");
  // The sum is the fixed part with its terminators, the empty name, "INT" as type name, no
  // comment, and 8 bytes for one dimension. The size has to follow the name actually kept, not the
  // one intended.
  EXPECT_EQ(unnamed.EntrySize(), 45u + 0 + 3 + 0 + 8);
}

TEST_F(TypeDescTest, ABlockReadsBackThroughTheTableBuilder) {
  // Prefix and name are joined without a separator of their own, so the dot belongs to the prefix:
  // "Mod1." and "Pos" become the 8 characters of "Mod1.Pos".
  const CAdsItemDesc items[] = {
      CAdsItemDesc("Mod1.", "Pos", Type(AdsElementaryType::Int), 0x4020, 0x10, 0, "position"),
  };
  const CAdsItemDesc* list[] = {&items[0]};
  uint8_t* block = nullptr;
  ASSERT_EQ(BuildAdsSymbolBlock(1, list, &block), 0u);
  uint32_t words[6];
  std::memcpy(words, block, sizeof words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[4], 0u);
  EXPECT_EQ(words[5], 1u);
  EXPECT_EQ(words[1], items[0].EntrySize());
  Install(block);
  // Freeing before the lookups shows that the tables work on their own copy of the data.
  QbMemFreeWrapper(block);

  const uint8_t* symbol = tables_.FindSymbol("Mod1.Pos");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(SymbolNameLength(symbol), 8u);
  EXPECT_STREQ(SymbolTypeName(symbol), "INT");
  EXPECT_STREQ(SymbolComment(symbol), "position");
  EXPECT_EQ(SymbolIndexGroup(symbol), 0x4020u);
  EXPECT_EQ(SymbolIndexOffset(symbol), 0x10u);
  EXPECT_EQ(SymbolSize(symbol), 2u);
  EXPECT_EQ(SymbolAdsType(symbol), 2u);
  EXPECT_EQ(SymbolFlags(symbol), kSymFlagTypeGuid);
  ASSERT_NE(SymbolTypeGuid(symbol), nullptr);
  EXPECT_EQ(0, std::memcmp(SymbolTypeGuid(symbol), &Type(AdsElementaryType::Int)->Guid(), 16));
  const uint8_t* type = tables_.FindDatatype("INT");
  ASSERT_NE(type, nullptr);
  // The symbol record must point at the very entry that the name lookup finds, not at an equal
  // copy, hence the comparison of addresses.
  EXPECT_EQ(FindSymbolRecordIn(tables_.Installed(), "Mod1.Pos", false)->datatype, type);
  EXPECT_EQ(AdsLoad32(type + 4), 1u);
  EXPECT_EQ(DatatypeSize(type), 2u);
  EXPECT_EQ(DatatypeFlags(type), 0x81u);
  // The fixed part of 45 bytes is followed in size by the 3 characters of "INT" and the 16 bytes
  // of its GUID.
  EXPECT_EQ(DatatypeLength(type), 45u + 3 + 16);
  ASSERT_NE(DatatypeTypeGuid(type), nullptr);
}

TEST_F(TypeDescTest, TwoItemsOfOneArrayTypeGiveTwoDatatypeEntries) {
  const CAdsArrayTypeDesc array(Type(AdsElementaryType::Int), 10, 0, QbGuid{}, 0, "");
  const AdsAttribute attributes[] = {{"unit", "mA"}};
  CAdsItemDesc items[2] = {
      CAdsItemDesc("Mod1.", "SetCurrent", &array, 0x4020, 0, 0, nullptr),
      CAdsItemDesc("Mod1.", "ActCurrent", &array, 0x4020, 20, 0, nullptr, 1, attributes),
  };
  const CAdsItemDesc* list[] = {&items[0], &items[1]};
  uint8_t* block = nullptr;
  ASSERT_EQ(BuildAdsSymbolBlock(2, list, &block), 0u);
  uint32_t words[6];
  std::memcpy(words, block, sizeof words);
  // The shared array gets one entry, and its element type INT gets another although no item is of
  // type INT itself. The byte count below confirms that the array was not written twice.
  EXPECT_EQ(words[2], 2u);
  EXPECT_EQ(words[3], array.EntrySize() + Type(AdsElementaryType::Int)->EntrySize());
  Install(block);
  QbMemFreeWrapper(block);

  const uint8_t* arrayEntry = tables_.FindDatatype("ARRAY [0..9] OF INT");
  ASSERT_NE(arrayEntry, nullptr);
  EXPECT_EQ(DatatypeFlags(arrayEntry) & kDtFlagTypeGuid, 0u);
  EXPECT_EQ(DatatypeTypeGuid(arrayEntry), nullptr);
  EXPECT_EQ(DatatypeArrayDims(arrayEntry), 1u);
  // A dimension is a pair of 32-bit words, the lower bound and then the element count, so the
  // count lies 4 bytes in.
  EXPECT_EQ(AdsLoad32(DatatypeArrayDimension(arrayEntry, 0) + 4), 10u);
  EXPECT_STREQ(DatatypeTypeName(arrayEntry), "INT");
  EXPECT_NE(tables_.FindDatatype("INT"), nullptr);
  // The items carry the derived GUID with flag 0x8.
  const uint8_t* act = tables_.FindSymbol("Mod1.ActCurrent");
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(SymbolFlags(act), kSymFlagTypeGuid | kSymFlagAttributes);
  EXPECT_EQ(0, std::memcmp(SymbolTypeGuid(act), &array.Guid(), 16));
  ASSERT_EQ(SymbolAttributeCount(act), 1u);
  // Two bytes precede the attribute's name, so the text starts at offset 2.
  EXPECT_STREQ(reinterpret_cast<const char*>(SymbolAttribute(act, 0) + 2), "unit");
  EXPECT_EQ(SymbolSize(act), 20u);
}

TEST_F(TypeDescTest, EmptyBlockAndTheBuildersFailures) {
  uint8_t* block = nullptr;
  // With a count of zero the list may be null. A block with its header is still allocated and has
  // to be freed like any other.
  ASSERT_EQ(BuildAdsSymbolBlock(0, nullptr, &block), 0u);
  uint32_t words[6];
  std::memcpy(words, block, sizeof words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(words[5], 1u);
  QbMemFreeWrapper(block);

  EXPECT_EQ(BuildAdsSymbolBlock(0, nullptr, nullptr), 0x80004003u);
  const CAdsItemDesc item("M.", "x", Type(AdsElementaryType::Real), 1, 2, 0, nullptr);
  const CAdsItemDesc* list[] = {&item};
  for (int64_t n : {0, 1}) {  // the set's first node block, then the block itself
    // A non-null start value makes the check below meaningful: the builder has to clear the output
    // when it fails.
    block = reinterpret_cast<uint8_t*>(1);
    QbStandInFailAllocationsAfter(n);
    EXPECT_EQ(BuildAdsSymbolBlock(1, list, &block), 0x9811070Au) << n;
    QbStandInFailAllocationsAfter(-1);
    EXPECT_EQ(block, nullptr);
  }
}

TEST_F(TypeDescTest, TypesWithoutGuidCountAsOneAndAttributesAndEnumsAreWritten) {
  // Both types have an all-zero GUID. The builder treats them as the same type, so the second gets
  // no entry even though its name differs.
  CAdsDataTypeDesc first("E_First", "INT", "", QbGuid{}, 2, 2, 0);
  CAdsDataTypeDesc second("E_Second", "INT", "", QbGuid{}, 2, 2, 0);
  // Enum values are passed by address, in variables as wide as the type's size of 2 bytes.
  const int16_t off = 0, on = 1;
  const AdsEnumValue values[] = {{"Off", &off}, {"On", &on}};
  first.SetEnumValues(2, values);
  const AdsAttribute attributes[] = {{"qualified_only", ""}};
  first.SetAttributes(1, attributes);
  const CAdsItemDesc items[] = {CAdsItemDesc("G.", "a", &first, 1, 0, 0, nullptr),
                                CAdsItemDesc("G.", "b", &second, 1, 2, 0, nullptr)};
  const CAdsItemDesc* list[] = {&items[0], &items[1]};
  uint8_t* block = nullptr;
  ASSERT_EQ(BuildAdsSymbolBlock(2, list, &block), 0u);
  uint32_t words[6];
  std::memcpy(words, block, sizeof words);
  EXPECT_EQ(words[2], 1u);  // only the first one met gets an entry
  Install(block);
  QbMemFreeWrapper(block);
  const uint8_t* entry = tables_.FindDatatype("E_First");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(tables_.FindDatatype("E_Second"), nullptr);
  EXPECT_EQ(DatatypeFlags(entry), 0x1u | kDtFlagAttributes | kDtFlagEnums);
  EXPECT_EQ(DatatypeLength(entry), first.EntrySize());
  ASSERT_EQ(DatatypeEnumCount(entry), 2u);
  // An enum value is one byte, the name with its terminator, then the value. For "On" that is 1 +
  // 2 + 1 = 4, which is why the value is read at v + 4.
  const uint8_t* v = DatatypeEnumValue(entry, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(v + 1), "On");
  EXPECT_EQ(AdsLoad16(v + 4), 1u);
  ASSERT_EQ(DatatypeAttributeCount(entry), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(DatatypeAttribute(entry, 0) + 2), "qualified_only");
}

}  // namespace
}  // namespace adstabletest
