// The three location tables a download builds: persistent records of the
// members and elements inside persistent types (compared byte by byte),
// interface-pointer locations and pointer records with their target sizes;
// and downloads whose types would make the walks run away, each refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdsTableBytes.h"
#include "ads/AdsLocationTables.h"

namespace adstabletest {
namespace {

using namespace QbIoKyr;

// A member is written as a datatype entry whose offs is its place in the parent: in bytes, or in
// bits for a member flagged kDtFlagBitValues.
Bytes Sub(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t flags = 0,
          const Bytes& guid = {}) {
  return DatatypeEntry({.name = name, .type = type, .size = size, .offs = offs, .flags = flags, .guid = guid});
}

// One expected persistent record: its bytes as the table must hold them,
// and its location.
struct Expected {
  // In the records expected below, the low bits count the depth under the symbol (0 the symbol, 1
  // its member or element, 2 a member of that), 0x8000 marks a record without data and 0x4000 one
  // that carries a guid.
  uint16_t flags;
  std::string text;
  uint32_t size;
  uint32_t group;
  uint32_t offset;
  Bytes guid{};
};

Bytes RecordBytes(const Expected& e) {
  // The text is padded to four bytes together with its NUL: ".x" takes (2 + 1 + 3) & ~3 = 4 bytes,
  // a text of four characters takes 8.
  const uint32_t text = uint32_t((e.text.size() + 1 + 3) & ~size_t(3));
  // A structural or datatype record has no data part.
  const uint32_t data = (e.flags & 0x8000) ? 0 : (e.size + 3) & ~3u;
  // The zero-filled vector supplies the NUL, the padding and the data part, so the comparison also
  // demands that a fresh table holds zeros in all of them.
  Bytes b(12 + text + data);
  Put32(b, 4, e.size);
  Put16(b, 8, e.flags);
  Put16(b, 10, uint16_t(e.text.size()));
  std::memcpy(b.data() + 12, e.text.data(), e.text.size());
  // The guid follows the data part and counts in the record's length: ".g" of 2 bytes takes 12 + 4
  // + 4 + 16 = 36.
  Append(b, e.guid);
  Put32(b, 0, uint32_t(b.size()));
  return b;
}

// Each test downloads a hand-built table into its own AdsSymbolTables and compares the location
// tables that result. The log is attached before the first download, so that a refusal's text is
// caught.
class LocationTables : public ::testing::Test {
 protected:
  void SetUp() override { log.Attach(tables); }
  // With the sort bit (header flag 0x8), so that the types are found by
  // name whatever order they are added in.
  uint32_t Download(const Tables& t) { return Write(tables, kAdsGroupNewSymbolData, NewSymbolData(t, 0, 0x8)); }
  // Checks the whole persistent table: first the bytes in one piece, then for each record the
  // address it stands for and the pointer back to it.
  void ExpectPersistent(const std::vector<Expected>& records) {
    const SymbolData* data = tables.Installed();
    ASSERT_NE(data, nullptr);
    const SymbolDataRaw* raw = data->raw;
    // Has to stop the check on a mismatch, because the loop below indexes persistentLocations by
    // the expected count.
    ASSERT_EQ(raw->persistentCount, records.size());
    Bytes expected;
    for (const Expected& e : records) Append(expected, RecordBytes(e));
    ASSERT_EQ(raw->persistentBytes, expected.size());
    EXPECT_EQ(Bytes(raw->persistentTable, raw->persistentTable + raw->persistentBytes), expected);
    const uint8_t* record = raw->persistentTable;
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(records[i].text);
      EXPECT_EQ(raw->persistentLocations[i].indexGroup, records[i].group);
      EXPECT_EQ(raw->persistentLocations[i].indexOffset, records[i].offset);
      EXPECT_EQ(raw->persistentLocations[i].record, record);
      // Steps by the length word of the record in the table itself, which leads to the start of
      // the next one.
      record += AdsLoad32(record);
    }
  }

  AdsSymbolTables tables;
  LogCapture log;
};

// A persistent structure {INT y; INT x (persistent)} of 4 bytes.
void AddPersistentStruct(Tables& t, uint32_t xFlags = kDtFlagPersistentType, const Bytes& guid = {}) {
  // INT has no persistent flag, and neither has y below, so of the two members only x gets a
  // record. xFlags and guid let a caller change x alone.
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "ST_P",
                     .size = 4,
                     .flags = kDtFlagPersistentType,
                     .subItems = {Sub("y", "INT", 0, 2), Sub("x", "INT", 2, 2, xFlags, guid)}});
}

TEST_F(LocationTables, AnInnerDimensionWithoutElementsLeavesTheArrayWithoutRecords) {
  // ARRAY [0..0xFFFFFFFE, 5..4]: no element at all, so the outer dimension
  // is not walked index by index (four billion steps for nothing).
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.none", .type = "T_None", .offset = 8, .size = 0});
  // The pairs are lower bound and count: 0xFFFFFFFF elements from 0, and none from 5. The product
  // is zero although the outer count is huge.
  t.Add(DatatypeSpec{.name = "T_None", .type = "ST_P", .size = 0, .flags = kDtFlagPersistentType,
                     .dims = {{0, 0xFFFFFFFF}, {5, 0}}});
  AddPersistentStruct(t);
  ASSERT_EQ(Download(t), 0u);
  // The symbol's own record remains, with size 0. Unlike the huge arrays in
  // RunawayWalksAreRefused, this download succeeds.
  ExpectPersistent({{0x8000, "MAIN.none", 0, 0, 0}});
}

TEST_F(LocationTables, PersistentMembersOfArrayElementsGetTheirRecordsAndAddresses) {
  Tables t;
  // The element size follows from the array's 8 bytes and 2 elements: 4 bytes each.
  t.Add(SymbolSpec{.name = "MAIN.arr", .type = "ARRAY [1..2] OF ST_P", .offset = 16, .size = 8});
  t.Add(DatatypeSpec{.name = "ARRAY [1..2] OF ST_P", .type = "ST_P", .size = 8, .flags = kDtFlagPersistentType,
                     .dims = {{1, 2}}});
  AddPersistentStruct(t);
  ASSERT_EQ(Download(t), 0u);
  // The symbol's record has no address of its own (group and offset 0). Element [1] lies at 16,
  // its x at 16 + 2 = 18; element [2] lies at 16 + 4 = 20, its x at 22. The element's place counts
  // from the lower bound, not from index 0.
  ExpectPersistent({{0x8000, "MAIN.arr", 8, 0, 0},
                    {0x8001, "[1]", 0, 0x4020, 16},
                    {0x0002, ".x", 2, 0x4020, 18},
                    {0x8001, "[2]", 0, 0x4020, 20},
                    {0x0002, ".x", 2, 0x4020, 22}});
}

TEST_F(LocationTables, TwoDimensionsGiveTheIndexTextsInRowOrder) {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.grid", .type = "T_Grid", .group = 0x4020, .offset = 100, .size = 16});
  // Bounds 0..1 and 5..6, four elements of 4 bytes.
  t.Add(DatatypeSpec{.name = "T_Grid", .type = "ST_P", .size = 16, .flags = kDtFlagPersistentType,
                     .dims = {{0, 2}, {5, 2}}});
  AddPersistentStruct(t);
  ASSERT_EQ(Download(t), 0u);
  // The last index runs fastest. [1,5] is element (1 - 0) * 2 + (5 - 5) = 2 and so lies at 100 + 2
  // * 4 = 108.
  ExpectPersistent({{0x8000, "MAIN.grid", 16, 0, 0},
                    {0x8001, "[0,5]", 0, 0x4020, 100},
                    {0x0002, ".x", 2, 0x4020, 102},
                    {0x8001, "[0,6]", 0, 0x4020, 104},
                    {0x0002, ".x", 2, 0x4020, 106},
                    {0x8001, "[1,5]", 0, 0x4020, 108},
                    {0x0002, ".x", 2, 0x4020, 110},
                    {0x8001, "[1,6]", 0, 0x4020, 112},
                    {0x0002, ".x", 2, 0x4020, 114}});
}

TEST_F(LocationTables, NestedMembersGuidsNegativeBoundsAndAliases) {
  Tables t;
  const Bytes guid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // MAIN.o: T_Outer {ST_Alias inner at 4; ARRAY [-1..0] OF INT list (persistent) at 8}.
  t.Add(SymbolSpec{.name = "MAIN.o", .type = "T_Outer", .offset = 40, .size = 12});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  // An alias: it has no members itself, so the record of g below comes from following its type
  // name to ST_G.
  t.Add(DatatypeSpec{.name = "ST_Alias", .type = "ST_G", .size = 4, .flags = kDtFlagPersistentType});
  t.Add(DatatypeSpec{.name = "ST_G",
                     .size = 4,
                     .flags = kDtFlagPersistentType,
                     .subItems = {Sub("g", "INT", 0, 2, kDtFlagPersistentType | kDtFlagTypeGuid, guid)}});
  // inner carries no persistent flag, yet its type does, which is enough for its members to be
  // found. For list it is the other way round: the member is flagged, its type is not.
  t.Add(DatatypeSpec{.name = "T_Outer",
                     .size = 12,
                     .flags = kDtFlagPersistentType,
                     .subItems = {Sub("inner", "ST_Alias", 4, 4), Sub("list", "T_Neg", 8, 4, kDtFlagPersistentType)}});
  // The bound is stored as an unsigned word, 0xFFFFFFFF, and has to be read back as signed -1.
  t.Add(DatatypeSpec{.name = "T_Neg", .type = "INT", .size = 4, .dims = {{uint32_t(-1), 2}}});
  ASSERT_EQ(Download(t), 0u);
  // g lies at 40 + 4 + 0 = 44 and has its guid in the record. The persistent list of plain INTs
  // becomes one data record of all 4 bytes at 40 + 8 = 48, without a record per element.
  ExpectPersistent({{0x8000, "MAIN.o", 12, 0, 0},
                    {0x8001, ".inner", 0, 0x4020, 44},
                    {0x4002, ".g", 2, 0x4020, 44, guid},
                    {0x0001, ".list", 4, 0x4020, 48}});

  // The element texts of a negative lower bound ("%ld").
  Tables n;
  n.Add(SymbolSpec{.name = "MAIN.n", .type = "T_NegP", .offset = 0, .size = 8});
  n.Add(DatatypeSpec{.name = "T_NegP", .type = "ST_P", .size = 8, .flags = kDtFlagPersistentType,
                     .dims = {{uint32_t(-1), 2}}});
  AddPersistentStruct(n);
  // A second download into the same tables; the check reads the installed table anew, so it sees
  // the records of this one.
  ASSERT_EQ(Download(n), 0u);
  // Element [-1] is the first and lies at the symbol's offset 0; [0] follows at 4.
  ExpectPersistent({{0x8000, "MAIN.n", 8, 0, 0},
                    {0x8001, "[-1]", 0, 0x4020, 0},
                    {0x0002, ".x", 2, 0x4020, 2},
                    {0x8001, "[0]", 0, 0x4020, 4},
                    {0x0002, ".x", 2, 0x4020, 6}});
}

TEST_F(LocationTables, BitMembersAreLocatedAtTheirBitAddress) {
  // ST_B {BIT f at bit 3 (persistent); USINT v at byte 1 (persistent)} in
  // a byte group (bit group 0x4021, 8 x byte + bit), at a byte offset whose
  // bit offset needs more than 32 bits (0xF020 + 8 + bit, the byte), in a
  // group without a bit form (none: 0xF019), and in a group from 0x100000
  // (offset bits 30-31 10 become 11).
  Tables t;
  // The four symbols share one type, so the differences in the expected addresses come from group
  // and offset alone.
  t.Add(SymbolSpec{.name = "MAIN.a", .type = "ST_B", .group = 0x4020, .offset = 10, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.b", .type = "ST_B", .group = 0xF020, .offset = 0x20000000, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.c", .type = "ST_B", .group = 0x5000, .offset = 4, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.d", .type = "ST_B", .group = 0x200000, .offset = 0x80000010, .size = 2});
  // The two offsets have different units: f at 3 is a bit count, v at 1 a byte count. The size of
  // f is 1 as well, but in bits.
  t.Add(DatatypeSpec{.name = "ST_B",
                     .size = 2,
                     .flags = kDtFlagPersistentType,
                     .subItems = {Sub("f", "BIT", 3, 1, kDtFlagBitValues | kDtFlagPersistentType),
                                  Sub("v", "USINT", 1, 1, kDtFlagPersistentType)}});
  ASSERT_EQ(Download(t), 0u);
  // For a the bit address is 10 * 8 + 3 = 83. For b, 0x20000000 * 8 is 0x100000000 and no longer
  // fits, so the bit moves into the group, 0xF020 + 8 + 3 = 0xF02B, and the offset stays the byte.
  // For d the low part gives 0x10 * 8 + 3 = 0x83 under the changed top bits, 0xC0000083. The byte
  // member v keeps its symbol's group in each case.
  ExpectPersistent({{0x8000, "MAIN.a", 2, 0, 0},
                    {0x0001, ".f", 1, 0x4021, 83},
                    {0x0001, ".v", 1, 0x4020, 11},
                    {0x8000, "MAIN.b", 2, 0, 0},
                    {0x0001, ".f", 1, 0xF02B, 0x20000000},
                    {0x0001, ".v", 1, 0xF020, 0x20000001},
                    {0x8000, "MAIN.c", 2, 0, 0},
                    {0x0001, ".f", 1, 0xF019, 0},
                    {0x0001, ".v", 1, 0x5000, 5},
                    {0x8000, "MAIN.d", 2, 0, 0},
                    {0x0001, ".f", 1, 0x200000, 0xC0000083},
                    {0x0001, ".v", 1, 0x200000, 0x80000011}});
}

TEST_F(LocationTables, PropertiesAndStaticMembersContributeNone) {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.q", .type = "ST_Q", .size = 4});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  // prop and stat are flagged persistent themselves, inner has a persistent type: neither way may
  // lead to a record for a property or static member.
  t.Add(DatatypeSpec{.name = "ST_Q",
                     .size = 4,
                     .flags = kDtFlagPersistentType,
                     .subItems = {Sub("prop", "INT", 0, 2, kDtFlagPersistentType | kDtFlagProperty),
                                  Sub("stat", "INT", 2, 2, kDtFlagPersistentType | kDtFlagStatic),
                                  Sub("inner", "ST_P", 0, 4, kDtFlagProperty)}});
  t.Add(DatatypeSpec{.name = "ST_P",
                     .size = 4,
                     .flags = kDtFlagPersistentType,
                     .subItems = {Sub("x", "INT", 2, 2, kDtFlagPersistentType)}});
  ASSERT_EQ(Download(t), 0u);
  // Only the symbol's record is left, because it depends on the symbol's type and not on whether a
  // member contributes.
  ExpectPersistent({{0x8000, "MAIN.q", 4, 0, 0}});
}

TEST_F(LocationTables, PointerRecordsCarryTheirTargetSizes) {
  Tables t;
  // MAIN.s enters the table through its type's flag; MAIN.t and MAIN.u ask for it with the
  // extended flag of the symbol, which for MAIN.u is needed since T_Ptrs is not flagged.
  t.Add(SymbolSpec{.name = "MAIN.s", .type = "ST_Ptr", .offset = 64, .size = 48});
  t.Add(SymbolSpec{.name = "MAIN.t", .type = "POINTER TO INT", .offset = 8, .size = 8,
                   .flags = kSymFlagExtended, .extended = kSymExtPointerTable});
  t.Add(SymbolSpec{.name = "MAIN.u", .type = "T_Ptrs", .offset = 200, .size = 16,
                   .flags = kSymFlagExtended, .extended = kSymExtPointerTable});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "POINTER TO INT", .type = "INT", .size = 8, .flags = kDtFlagPointerDatatype});
  t.Add(DatatypeSpec{.name = "POINTER TO PVOID", .type = "PVOID", .size = 8, .flags = kDtFlagPointerDatatype});
  // One member for each way to a target: a type that is not in the table, a plain one, PVOID, an
  // array of pointers, a property to be skipped, and a structure whose own member entry has no
  // pointer flag.
  t.Add(DatatypeSpec{
      .name = "ST_Ptr",
      .size = 48,
      .flags = kDtFlagPointerDatatype,
      .subItems = {Sub("unknown", "POINTER TO T_Missing", 0, 8, kDtFlagPointerDatatype),
                   Sub("toInt", "POINTER TO INT", 8, 8, kDtFlagPointerDatatype),
                   Sub("any", "POINTER TO PVOID", 16, 8, kDtFlagPointerDatatype),
                   Sub("arr", "T_Ptrs", 24, 16, kDtFlagPointerDatatype),
                   Sub("prop", "POINTER TO INT", 0, 8, kDtFlagPointerDatatype | kDtFlagProperty),
                   Sub("nested", "ST_Inner", 40, 8)}});
  t.Add(DatatypeSpec{.name = "ST_Inner",
                     .size = 8,
                     .flags = kDtFlagPointerDatatype,
                     .subItems = {Sub("ref", "REFERENCE TO INT", 0, 8, kDtFlagPointerDatatype)}});
  // The array has no pointer flag of its own; its elements count because the member or symbol that
  // uses it asks for them.
  t.Add(DatatypeSpec{.name = "T_Ptrs", .type = "POINTER TO INT", .size = 16, .dims = {{0, 2}}});
  ASSERT_EQ(Download(t), 0u);
  const SymbolData* data = tables.Installed();
  struct Want {
    uint32_t offset, target;
  };
  // In symbol order, then member order. An unknown target gives size 0, PVOID gives 1 and INT its
  // 2 bytes. The array at 64 + 24 gives 88 and 96, and ref lies at 64 + 40 + 0 = 104; prop has no
  // entry. MAIN.t adds one record at 8, MAIN.u two from 200.
  const std::vector<Want> want = {{64, 0}, {72, 2}, {80, 1}, {88, 2}, {96, 2}, {104, 2}, {8, 2}, {200, 2}, {208, 2}};
  ASSERT_EQ(data->nPointerTableRecords, want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const PointerTableRecord& r = data->pointerTable[i];
    EXPECT_EQ(r.indexGroup, 0x4020u);
    EXPECT_EQ(r.indexOffset, want[i].offset);
    EXPECT_EQ(r.targetSize, want[i].target);
    // A download leaves the records unresolved: no location, nothing recorded, and all ones as the
    // resolved value rather than zero.
    EXPECT_EQ(r.location, nullptr);
    EXPECT_EQ(r.recorded, 0u);
    EXPECT_EQ(r.resolved, ~uint64_t(0));
  }
}

TEST_F(LocationTables, InterfacePointersOfMembersElementsAndSymbols) {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.i", .type = "ST_I", .offset = 0, .size = 40});
  t.Add(SymbolSpec{.name = "MAIN.j", .type = "I_Thing", .offset = 48, .size = 8, .flags = kSymFlagInterfacePointer});
  t.Add(SymbolSpec{.name = "MAIN.k", .type = "T_Things", .offset = 56, .size = 16, .flags = kSymFlagInterfacePointer});
  t.Add(SymbolSpec{.name = "MAIN.l", .type = "T_Nested", .offset = 80, .size = 16});
  t.Add(DatatypeSpec{.name = "I_Thing", .size = 8, .flags = kDtFlagInterfacePointers});
  // ptr and stat must give nothing: the first only points to a structure with interface pointers
  // and does not hold one, the second is static. inner has no flag itself and counts through its
  // type.
  t.Add(DatatypeSpec{.name = "ST_I",
                     .size = 40,
                     .flags = kDtFlagInterfacePointers,
                     .subItems = {Sub("itf", "I_Thing", 0, 8, kDtFlagInterfacePointers),
                                  Sub("arr", "T_Things", 8, 16, kDtFlagInterfacePointers),
                                  Sub("inner", "ST_J", 24, 8),
                                  Sub("ptr", "POINTER TO ST_J", 32, 8),
                                  Sub("stat", "I_Thing", 0, 8, kDtFlagInterfacePointers | kDtFlagStatic)}});
  t.Add(DatatypeSpec{.name = "ST_J",
                     .size = 8,
                     .flags = kDtFlagInterfacePointers,
                     .subItems = {Sub("x", "I_Thing", 0, 8, kDtFlagInterfacePointers)}});
  t.Add(DatatypeSpec{.name = "POINTER TO ST_J", .type = "ST_J", .size = 8, .flags = kDtFlagInterfacePointers});
  // Not flagged as holding interface pointers; the flag on the member arr or on the symbol MAIN.k
  // is what makes its elements count.
  t.Add(DatatypeSpec{.name = "T_Things", .type = "I_Thing", .size = 16, .dims = {{0, 2}}});
  t.Add(DatatypeSpec{.name = "T_Nested", .type = "ST_J", .size = 16, .flags = kDtFlagInterfacePointers,
                     .dims = {{1, 2}}});
  ASSERT_EQ(Download(t), 0u);
  const SymbolData* data = tables.Installed();
  // From MAIN.i: itf at 0, arr at 8 and 16, inner.x at 24. Then MAIN.j at 48, the two elements of
  // MAIN.k at 56 and 64, and those of MAIN.l at 80 and 80 + 8 = 88.
  const std::vector<uint32_t> want = {0, 8, 16, 24, 48, 56, 64, 80, 88};
  ASSERT_EQ(data->nInterfacePointers, want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(data->interfacePointers[i].indexGroup, 0x4020u);
    EXPECT_EQ(data->interfacePointers[i].indexOffset, want[i]) << i;
  }
}

// Downloads whose walks would not end, or would end only after billions of
// steps or gigabytes of records: refused at once.
TEST_F(LocationTables, RunawayWalksAreRefused) {
  struct Case {
    const char* what;
    Tables tables;
  };
  // Collected first and downloaded in one loop, so that every case has to meet the same result,
  // log text and empty table.
  std::vector<Case> cases;
  {
    Tables t;
    t.Add(SymbolSpec{.name = "MAIN.a", .type = "T_A", .size = 4});
    // Each name is the other's alias, so following type names goes T_A, T_B, T_A and never reaches
    // a type with members.
    t.Add(DatatypeSpec{.name = "T_A", .type = "T_B", .size = 4, .flags = kDtFlagPersistentType});
    t.Add(DatatypeSpec{.name = "T_B", .type = "T_A", .size = 4, .flags = kDtFlagPersistentType});
    cases.push_back({"persistent alias cycle", t});
    Tables i;
    i.Add(SymbolSpec{.name = "MAIN.a", .type = "T_A", .size = 4});
    // The shortest cycle, one type naming itself, with both flags so that it concerns the
    // interface and the pointer walk rather than the persistent one.
    i.Add(DatatypeSpec{.name = "T_A", .type = "T_A", .size = 4,
                       .flags = kDtFlagInterfacePointers | kDtFlagPointerDatatype});
    cases.push_back({"interface and pointer alias onto itself", i});
    Tables s;
    s.Add(SymbolSpec{.name = "MAIN.a", .type = "T_S", .size = 4});
    // The cycle runs through a member here, not through an alias. The member has its parent's size
    // and offset 0, so neither shrinks from level to level.
    s.Add(DatatypeSpec{.name = "T_S",
                       .size = 4,
                       .flags = kDtFlagPersistentType,
                       .subItems = {Sub("self", "T_S", 0, 4)}});
    cases.push_back({"structure holding itself", s});
  }
  {
    Tables t;
    t.Add(SymbolSpec{.name = "MAIN.huge", .type = "T_Huge", .size = 0});
    // The declared size is 0, so the size of the symbol sets no limit on the elements; the count
    // alone tells how long the walk would be. Each element would also give two records, its own
    // and that of x.
    t.Add(DatatypeSpec{.name = "T_Huge", .type = "ST_P", .size = 0, .flags = kDtFlagPersistentType,
                       .dims = {{0, 0xFFFFFFFF}}});
    AddPersistentStruct(t);
    cases.push_back({"persistent ARRAY [0..0xFFFFFFFE]", t});
    Tables i;
    // The symbol's flag makes the elements count, since T_Huge itself has none, and here each
    // element is a location.
    i.Add(SymbolSpec{.name = "MAIN.itfs", .type = "T_Huge", .size = 0, .flags = kSymFlagInterfacePointer});
    i.Add(DatatypeSpec{.name = "T_Huge", .type = "I_Thing", .size = 0, .dims = {{0, 0xFFFFFFFF}}});
    cases.push_back({"ARRAY [0..0xFFFFFFFE] of interface pointers", i});
    Tables p;
    p.Add(SymbolSpec{.name = "MAIN.ptrs", .type = "T_Huge", .size = 0, .flags = kSymFlagExtended,
                     .extended = kSymExtPointerTable});
    p.Add(DatatypeSpec{.name = "T_Huge", .type = "POINTER TO INT", .size = 0, .dims = {{0, 0xFFFFFFFF}}});
    cases.push_back({"ARRAY [0..0xFFFFFFFE] of pointers", p});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, or the text logged by an earlier refusal would satisfy the check for
    // a later one.
    log.lines.clear();
    EXPECT_EQ(Download(c.tables), 0x706u);
    EXPECT_TRUE(log.Has("CAdsWatchServerR0::AllocSymbolData, failed!"));
    // Holds in each round because no case before it was installed either.
    EXPECT_EQ(tables.Installed(), nullptr);
  }
}

TEST_F(LocationTables, HugeArraysWithoutLocationsAreWalkedOnce) {
  // Every element holds what the first holds: nothing, so the download
  // passes without walking four billion elements.
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.many", .type = "T_Many", .size = 0});
  // As many elements as in the refused cases, and flagged for both walks; the difference is that
  // the element type yields no location.
  t.Add(DatatypeSpec{.name = "T_Many", .type = "ST_None", .size = 0,
                     .flags = kDtFlagInterfacePointers | kDtFlagPointerDatatype, .dims = {{0, 0xFFFFFFFF}}});
  // The flags announce pointers, but the only member has neither flag, so the walk of one element
  // comes back empty.
  t.Add(DatatypeSpec{.name = "ST_None",
                     .size = 0,
                     .flags = kDtFlagInterfacePointers | kDtFlagPointerDatatype,
                     .subItems = {Sub("v", "INT", 0, 0)}});
  ASSERT_EQ(Download(t), 0u);
  EXPECT_EQ(tables.Installed()->nInterfacePointers, 0u);
  EXPECT_EQ(tables.Installed()->nPointerTableRecords, 0u);
}

// The lengths must agree with what RecordBytes builds: 12 fixed bytes, padded text, padded data
// and 16 more for a guid.
TEST(LocationWalker, StepRecordLengthsPadTheTextWithItsNul) {
  EXPECT_EQ(AdsLocationWalker::PersistentStepBytes(2, 2, false), 20u);  // ".x": 12 + 4 + 4
  EXPECT_EQ(AdsLocationWalker::PersistentStepBytes(3, 0, false), 16u);  // "[1]"
  // A single data byte is padded to 4: 12 + 4 + 4 + 16.
  EXPECT_EQ(AdsLocationWalker::PersistentStepBytes(3, 1, true), 36u);
  // Four characters and the NUL are 5 bytes, padded to 8: 12 + 8. Without the NUL this would come
  // out as 16.
  EXPECT_EQ(AdsLocationWalker::PersistentStepBytes(4, 0, false), 20u);
}

}  // namespace
}  // namespace adstabletest
