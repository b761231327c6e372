// The indexes of an installed table: order and compare rules, lookups, the
// sub-item and method arrays, persistent records and the entry walkers.
#include <gtest/gtest.h>

#include <string>

#include "AdsTableBytes.h"
#include "ads/AdsSymbolData.h"

namespace adstabletest {
namespace {

using namespace QbIoKyr;

constexpr uint32_t kHeaderSortFlag = 0x8;  // header bit 3: kept bit 2

class SymbolTableTest : public ::testing::Test {
 protected:
  // The sort bit is set unless a test passes other flags. gtest makes a new fixture for each test,
  // so this install is the first one and static handles start at 0x01000000.
  void Install(const Tables& t, uint32_t headerFlags = kHeaderSortFlag) {
    ASSERT_EQ(Write(tables_, kAdsGroupNewSymbolData, NewSymbolData(t, 0, headerFlags)), 0u);
  }
  AdsSymbolTables tables_;
};

TEST_F(SymbolTableTest, IncompleteDatatypeSortsAfterTheCompleteOneOfItsName) {
  Tables t;
  // The names T_B and t_b are equal when case is ignored, so the incomplete flag decides their
  // order. This entry is added first, so the sort has to move it behind the complete one; the
  // sizes 8 and 4 tell them apart.
  t.Add(DatatypeSpec{.name = "T_B", .size = 8, .flags = kDtFlagIncomplete});
  t.Add(DatatypeSpec{.name = "t_b", .size = 4});
  t.Add(DatatypeSpec{.name = "T_A", .size = 2});
  Install(t);
  const SymbolData* data = tables_.Installed();
  ASSERT_EQ(data->nDatatypes, 3u);
  EXPECT_STREQ(DatatypeName(data->datatypeIndex[0].entry), "T_A");
  EXPECT_EQ(DatatypeSize(data->datatypeIndex[1].entry), 4u);
  EXPECT_EQ(DatatypeSize(data->datatypeIndex[2].entry), 8u);
  // Case-insensitive lookups find the complete entry.
  EXPECT_EQ(DatatypeSize(tables_.FindDatatype("T_B")), 4u);
  EXPECT_EQ(tables_.FindDatatype("T_C"), nullptr);
  // By (name, length): the entry's name must end after length characters.
  EXPECT_EQ(DatatypeSize(FindDatatypeInN(data, "T_AB", 3)), 2u);
  // T_ is the beginning of T_A, but the entry's name goes on after two characters, so it is no
  // match.
  EXPECT_EQ(FindDatatypeInN(data, "T_", 2), nullptr);
}

TEST_F(SymbolTableTest, WithoutTheSortBitTheClientsOrderIsKept) {
  Tables t;
  t.Add(SymbolSpec{.name = "Zeta"});
  t.Add(SymbolSpec{.name = "Alpha"});
  Install(t, 0);
  const SymbolData* data = tables_.Installed();
  EXPECT_STREQ(SymbolName(data->pSymbolArray[0].entry), "Zeta");
  EXPECT_EQ(data->pSymbolArray[0].handle, 0x01000000u);
  // Binary search over an unsorted index finds only what lies in order.
  EXPECT_EQ(tables_.FindSymbol("Alpha"), nullptr);
}

TEST_F(SymbolTableTest, PrefixLookupFindsTheShortestSymbolBeforeASeparator) {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN"});
  t.Add(SymbolSpec{.name = "MAIN.fb.y"});
  t.Add(SymbolSpec{.name = "GVL.v"});
  t.Add(SymbolSpec{.name = "Plain"});
  Install(t);
  struct Case {
    const char* name;
    bool prefix;
    const char* expected;
  };
  // A prefix lookup cuts the name at a separator; dot, bracket, caret and hash appear here.
  // MAIN.fb.x is no symbol, but MAIN before its first dot is. For GVL.w neither the whole name nor
  // GVL is one. A leading dot leaves an empty name, which finds nothing.
  const Case cases[] = {
      {"MAIN.fb.x", true, "MAIN"},      {"MAIN.fb.x", false, nullptr}, {"main.FB.Y", false, "MAIN.fb.y"},
      {"GVL.v[3]", true, "GVL.v"},      {"GVL.w", true, nullptr},      {"Other", true, nullptr},
      {"Plain^", true, "Plain"},        {"Plain#Go", true, "Plain"},   {".MAIN", true, nullptr},
  };
  for (const Case& c : cases) {
    const uint8_t* entry = tables_.FindSymbol(c.name, nullptr, c.prefix);
    if (!c.expected) {
      EXPECT_EQ(entry, nullptr) << c.name;
    } else {
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_STREQ(SymbolName(entry), c.expected) << c.name;
    }
  }
}

TEST_F(SymbolTableTest, SymbolsGetTheirDatatypeByTypeNameOrNone) {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.p", .type = "T_Pair", .size = 4});
  // A type name without a datatype does not get the table refused: the symbol is installed with
  // its handle and a null datatype, so code that uses the record has to check the pointer.
  t.Add(SymbolSpec{.name = "MAIN.u", .type = "T_Unknown", .size = 4});
  t.Add(DatatypeSpec{.name = "T_Pair", .size = 4});
  Install(t);
  const SymbolData* data = tables_.Installed();
  const SymbolRecord* p = FindSymbolRecordIn(data, "MAIN.p", false);
  const SymbolRecord* u = FindSymbolRecordIn(data, "MAIN.u", false);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(p->datatype, tables_.FindDatatype("T_Pair"));
  EXPECT_EQ(u->datatype, nullptr);
  EXPECT_EQ(u->handle, 0x01000001u);
  EXPECT_EQ(data->handleTable[1], u);
}

TEST_F(SymbolTableTest, FourOrMoreSubItemsGetASortedArrayAndTheirPositions) {
  Tables t;
  std::vector<Bytes> subs;
  // The names are added out of order. subs.size() is read before push_back grows the vector, so
  // the offsets are 0, 1, 2 and 3.
  for (const char* name : {"d", "B", "a", "C"})
    subs.push_back(DatatypeEntry({.name = name, .type = "BYTE", .size = 1, .offs = uint32_t(subs.size())}));
  std::vector<Bytes> methods;
  for (const char* name : {"Stop", "go", "Reset", "Halt"}) methods.push_back(MethodEntry(name));
  t.Add(DatatypeSpec{.name = "T_Four", .size = 4, .flags = kDtFlagMethods, .subItems = subs, .methods = methods});
  t.Add(DatatypeSpec{.name = "T_Three",
                     .size = 3,
                     .subItems = {DatatypeEntry({.name = "x", .size = 1}), DatatypeEntry({.name = "y", .size = 1}),
                                  DatatypeEntry({.name = "z", .size = 1})}});
  Install(t);
  const DatatypeRecord* four = FindDatatypeRecordIn(tables_.Installed(), "T_Four");
  ASSERT_NE(four, nullptr);
  ASSERT_NE(four->subItems, nullptr);
  const char* order[] = {"a", "B", "C", "d"};
  // Positions in the client's order, kept in the low 16 bits of the word at byte 8 of a sub-item:
  // a was added third and holds 2, d came first and holds 0.
  const uint32_t positions[] = {2, 1, 3, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(DatatypeName(four->subItems[i]), order[i]);
    EXPECT_EQ(AdsLoad32(four->subItems[i] + 8) & 0xFFFF, positions[i]);
  }
  // The sorted array points into the entry itself, so a hit is the same address that the walker
  // answers for the client's index, 3 for C.
  EXPECT_EQ(FindSubItem(four->subItems, 4, "c"), DatatypeSubItem(four->entry, 3));
  ASSERT_NE(four->methods, nullptr);
  // With case ignored, go sorts before Halt; a plain byte compare would put the capital letters
  // first.
  EXPECT_STREQ(MethodName(four->methods[0]), "go");
  // The first five characters of ResetAll are Reset, the client's method 2. Res is just the
  // beginning of a name and finds nothing.
  EXPECT_EQ(FindMethodN(four->methods, 4, "ResetAll", 5), DatatypeMethod(four->entry, 2));
  EXPECT_EQ(FindMethodN(four->methods, 4, "Res", 3), nullptr);
  const DatatypeRecord* three = FindDatatypeRecordIn(tables_.Installed(), "T_Three");
  // Three sub-items are below the limit of four, so there is no sorted array and the pointer must
  // be checked before use.
  EXPECT_EQ(three->subItems, nullptr);
  EXPECT_EQ(three->methods, nullptr);
}

TEST_F(SymbolTableTest, PersistentRecordsAreSizedAsTheirSymbols) {
  Tables t;
  Bytes guid(16);
  for (int i = 0; i < 16; ++i) guid[i] = uint8_t(0xA0 + i);
  t.Add(SymbolSpec{.name = "P.flag", .type = "BOOL", .group = 0x4040, .offset = 8, .size = 1, .adsType = 33,
                   .flags = kSymFlagPersistent | kSymFlagPersistentCopy});
  t.Add(SymbolSpec{.name = "P.none", .type = "T_Empty", .size = 0, .flags = kSymFlagPersistent | kSymFlagTypeGuid,
                   .guid = guid});
  // This symbol has no persistent flag of its own; the flag on its type T_Keep earns it a record.
  // Plain has neither, so four symbols give three records.
  t.Add(SymbolSpec{.name = "P.typed", .type = "T_Keep", .size = 4});
  t.Add(SymbolSpec{.name = "Plain", .size = 2});
  t.Add(DatatypeSpec{.name = "T_Keep", .size = 4, .flags = kDtFlagPersistentType});
  Install(t);
  const SymbolDataRaw* raw = tables_.Installed()->raw;
  ASSERT_EQ(raw->persistentCount, 3u);
  // P.flag: 12 + 8 (name padded) + 4 (data of size 1).
  const uint8_t* flag = raw->persistentLocations[0].record;
  EXPECT_EQ(AdsLoad32(flag), 24u);
  // The data size stays 1 although its space is rounded up to 4. P.flag takes 7 bytes with its NUL
  // and is padded to 8, which puts the data at 12 + 8 = 20.
  EXPECT_EQ(AdsLoad32(flag + 4), 1u);
  EXPECT_EQ(AdsLoad16(flag + 8), kPersistentCopyFlag);
  EXPECT_STREQ(reinterpret_cast<const char*>(flag + 12), "P.flag");
  EXPECT_EQ(raw->persistentLocations[0].indexGroup, 0x4040u);
  EXPECT_EQ(raw->persistentLocations[0].indexOffset, 8u);
  // P.none: 12 + 8 + GUID right behind the name + 4 spare bytes.
  const uint8_t* none = raw->persistentLocations[1].record;
  EXPECT_EQ(none, flag + 24);
  EXPECT_EQ(AdsLoad32(none), 12u + 8 + 4 + 16);
  EXPECT_EQ(AdsLoad16(none + 8), kPersistentGuidAppended);
  EXPECT_EQ(0, std::memcmp(none + 20, guid.data(), 16));
  // P.typed: a datatype record of 12 + padded name, no data.
  const uint8_t* typed = raw->persistentLocations[2].record;
  EXPECT_EQ(AdsLoad32(typed), 12u + 8);
  EXPECT_EQ(AdsLoad16(typed + 8), kPersistentDatatypeRecord);
  EXPECT_EQ(raw->persistentLocations[2].indexGroup, 0u);
  EXPECT_EQ(raw->persistentBytes, 24u + 40 + 20);
  // T_Keep makes its symbols persistent but is not counted here; the count goes by
  // kDtFlagPersistentDatatype, which T_Persist carries in the next test.
  EXPECT_EQ(tables_.Installed()->persistentDatatypeCount, 0u);
}

TEST_F(SymbolTableTest, InterfaceAndPointerLocationsOfPlainSymbols) {
  Tables t;
  t.Add(SymbolSpec{.name = "I.itf", .type = "ITF", .group = 0x10, .offset = 0x20, .size = 8,
                   .flags = kSymFlagInterfacePointer});
  t.Add(SymbolSpec{.name = "I.ptr", .type = "T_Ptr", .group = 0x11, .offset = 0x30, .size = 8,
                   .flags = kSymFlagExtended, .extended = kSymExtPointerTable});
  t.Add(SymbolSpec{.name = "I.pv", .type = "T_Pv", .size = 8, .flags = kSymFlagExtended,
                   .extended = kSymExtPointerTable});
  // The target size comes from the type that the pointer type names: T_Ptr leads to T_Pair and so
  // to 12, not to the pointer's own 8. PVOID gives no such size and counts as 1.
  t.Add(DatatypeSpec{.name = "T_Ptr", .type = "T_Pair", .size = 8});
  t.Add(DatatypeSpec{.name = "T_Pair", .size = 12});
  t.Add(DatatypeSpec{.name = "T_Pv", .type = "PVOID", .size = 8});
  t.Add(DatatypeSpec{.name = "T_Persist", .size = 4, .flags = kDtFlagPersistentDatatype});
  Install(t);
  const SymbolData* data = tables_.Installed();
  ASSERT_EQ(data->nInterfacePointers, 1u);
  EXPECT_EQ(data->interfacePointers[0].indexGroup, 0x10u);
  EXPECT_EQ(data->interfacePointers[0].indexOffset, 0x20u);
  ASSERT_EQ(data->nPointerTableRecords, 2u);
  EXPECT_EQ(data->pointerTable[0].indexOffset, 0x30u);
  EXPECT_EQ(data->pointerTable[0].targetSize, 12u);
  EXPECT_EQ(data->pointerTable[0].resolved, ~uint64_t(0));
  EXPECT_EQ(data->pointerTable[1].targetSize, 1u);
  // No symbol uses T_Persist; the flag on the datatype is enough to count it, and its whole entry
  // length goes into the bytes.
  EXPECT_EQ(data->persistentDatatypeCount, 1u);
  EXPECT_EQ(data->persistentDatatypeBytes, DatatypeLength(tables_.FindDatatype("T_Persist")));
}

TEST_F(SymbolTableTest, WalkersAnswerPointersInsideTheEntryOrNone) {
  Tables t;
  t.Add(DatatypeSpec{.name = "T_Arr",
                     .type = "INT",
                     .size = 8,
                     .dims = {{1, 4}},
                     .subItems = {DatatypeEntry({.name = "x", .size = 2})},
                     .guid = Bytes(16, 7)});
  Install(t);
  const uint8_t* entry = tables_.FindDatatype("T_Arr");
  ASSERT_NE(entry, nullptr);
  const uint8_t* dim = DatatypeArrayDimension(entry, 0);
  ASSERT_NE(dim, nullptr);
  EXPECT_EQ(AdsLoad32(dim), 1u);
  EXPECT_EQ(AdsLoad32(dim + 4), 4u);
  // Index 1 equals the number of dimensions and is the first out of range; the walker must answer
  // null, not a pointer into the part that follows.
  EXPECT_EQ(DatatypeArrayDimension(entry, 1), nullptr);
  ASSERT_NE(DatatypeSubItem(entry, 0), nullptr);
  EXPECT_STREQ(DatatypeName(DatatypeSubItem(entry, 0)), "x");
  EXPECT_EQ(DatatypeSubItem(entry, 1), nullptr);
  // Absent parts: GUID without flag 0x80, no methods, attributes or enums.
  EXPECT_EQ(DatatypeTypeGuid(entry), nullptr);
  EXPECT_EQ(DatatypeMethodCount(entry), 0u);
  EXPECT_EQ(DatatypeMethod(entry, 0), nullptr);
  EXPECT_EQ(DatatypeAttributeCount(entry), 0u);
  EXPECT_EQ(DatatypeEnumValue(entry, 0), nullptr);
  EXPECT_EQ(DatatypeRenameRecord(entry, 0), nullptr);
}

TEST(EntryCheckTest, AttributesEnumsAndRenamesAreCheckedAndWalked) {
  // A datatype with attributes, enum values and a rename record, written by
  // hand, then cut shorter one byte at a time: only the whole entry passes.
  Bytes e(42);
  Put32(e, 16, 2);  // size
  Put32(e, 28, kDtFlagAttributes | kDtFlagEnums | kDtFlagRenames);
  Put16(e, 32, 4);
  AppendText(e, "E_Md");
  AppendText(e, "INT");
  Put16(e, 34, 3);
  AppendText(e, "");
  e.insert(e.end(), {2, 0});  // two attributes
  // Name length, value length, then both texts with a NUL each. The next attribute has an empty
  // value, which still takes its NUL.
  e.insert(e.end(), {2, 1, 'q', 'a', 0, '1', 0});
  e.insert(e.end(), {1, 0, 'z', 0, 0});
  e.insert(e.end(), {2, 0});  // two enum values
  // Length, name, NUL, then a value as wide as the datatype, 2 bytes by the size set above. For On
  // this puts the value's low byte at index 4.
  e.insert(e.end(), {3, 'O', 'f', 'f', 0, 0, 0});
  e.insert(e.end(), {2, 'O', 'n', 0, 1, 0});
  // No count precedes these records: bit 31 is set in the first word and clear in the last, which
  // ends the chain. A record is this word, a 16-bit text length, the text and its NUL, so X lies
  // at 4 + 2 = 6.
  Append32(e, 0x80000005u);  // rename records: two
  e.insert(e.end(), {3, 0, 'O', 'l', 'd', 0});
  Append32(e, 2u);
  e.insert(e.end(), {1, 0, 'X', 0});
  Put32(e, 0, uint32_t(e.size()));
  EXPECT_EQ(CheckDatatypeEntry(e.data(), e.size()), e.size());
  EXPECT_EQ(DatatypeAttributeCount(e.data()), 2u);
  EXPECT_EQ(DatatypeAttribute(e.data(), 1)[2], 'z');
  EXPECT_EQ(DatatypeEnumCount(e.data()), 2u);
  EXPECT_EQ(DatatypeEnumValue(e.data(), 1)[1], 'O');
  EXPECT_EQ(DatatypeEnumValue(e.data(), 1)[4], 1);
  EXPECT_EQ(DatatypeEnumValue(e.data(), 2), nullptr);
  ASSERT_NE(DatatypeRenameRecord(e.data(), 1), nullptr);
  EXPECT_EQ(DatatypeRenameRecord(e.data(), 1)[6], 'X');
  EXPECT_EQ(DatatypeRenameRecord(e.data(), 2), nullptr);
  // The bound keeps at least one byte beyond the 42-byte header, so the header itself stays whole.
  // With 99 bytes the cuts run from 1 to 56.
  for (size_t cut = 1; cut < e.size() - 42; ++cut) {
    Bytes shorter(e.begin(), e.end() - cut);
    // The length follows the cut, so the entry agrees with its buffer and the refusal has to come
    // from a part that no longer fits.
    Put32(shorter, 0, uint32_t(shorter.size()));
    EXPECT_EQ(CheckDatatypeEntry(shorter.data(), shorter.size()), 0u) << cut;
  }
}

}  // namespace
}  // namespace adstabletest
