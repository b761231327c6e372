// IParameterPointer: the pointer access step by step (data area, row
// columns, module members, identification flags), the pointer rule for
// sizes and slots, and operations 3 to 5 over the primary operations.
#include <gtest/gtest.h>

#include <string>

#include "modules/parameters/ParameterSupport.h"

namespace moduletest {
namespace {

using ParameterPointerTest = ParameterTest;

// A row-backed or identification id with the exact byte size of its storage. The tests derive the
// sizes to be refused from it, such as size + 1, so a wrong size here breaks those checks too.
struct PointerCase {
  uint32_t id;
  uint32_t size;
};

// The row-backed ids and where each points.
void* RowStorage(ModuleTable& table, ModuleHandle& h, uint32_t id) {
  switch (id) {
    case 9: return table.DriveObjectId(h);
    case 10: return table.EncoderObjectId(h);
    case 0x308028B: return table.Pid308028B(h);
    case 7: return table.Offset(h);
    case 8: return table.Scaling(h);
    case 0x3080221: return table.Pid3080221(h);
    case 98: return table.DriveConfigIdentity(h);
    case 99: return table.DriveOnlineIdentity(h);
    case 100: return table.EncoderConfigIdentity(h);
    case 101: return table.EncoderOnlineIdentity(h);
    case 0x3002060: return table.TaskObjectId(h);
    case 134: return table.EtherCatNetId(h);
    case 132: return table.DriveTerminalPort(h);
    case 133: return table.EncoderTerminalPort(h);
    case 0x3002090: return table.ContextId(h);
    // This id and 0x3080308 point into the row's identification record rather than at a column, so
    // they can be compared only when the table was bound with those records.
    case 0x3080227: return &table.Identification(h)->moduleNumber;
    case 0x3080308: return &table.Identification(h)->typeCode;
    // An id added to kRowIds without a case here fails the address comparison, because a granted
    // pointer is then compared with null.
    default: return nullptr;
  }
}

// 0x3080227 and 0x3080308 are left out because their storage depends on the identification
// records; the test appends them when the records are on.
const PointerCase kRowIds[] = {{9, 4},   {10, 4},  {0x308028B, 8},  {7, 8},   {8, 8},  {0x3080221, 4},
                               {98, 16}, {99, 16}, {100, 16},       {101, 16}, {0x3002060, 4}, {134, 6},
                               {132, 2}, {133, 2}, {0x3002090, 2}};

// Each family runs twice, without and with identification records, on a fresh module each time, so
// the answers before the row can be checked in both rounds.
TEST_F(ParameterPointerTest, RowColumnsByThePointerRule) {
  for (bool identification : {false, true}) {
    for (uint32_t code : kFamilyCodes) {
      SCOPED_TRACE(std::to_string(code) + (identification ? " with records" : ""));
      std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
      IParameterPointer* pointer = PointerInterfaceOf(module->Object());
      ASSERT_NE(pointer, nullptr);
      // Before the row: not answered here.
      for (const PointerCase& c : kRowIds) {
        uint32_t size = c.size;
        void* out = nullptr;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_DEV_UNKNOWNPARA) << c.id;
        EXPECT_EQ(pointer->CheckParaPtr(c.id, c.size), QB_DEV_UNKNOWNPARA) << c.id;
      }
      ModuleRows rows{module->Motor()};
      // Set ahead of Bind, as the checks below expect the bound row to have or lack identification
      // records accordingly.
      rows.config.TableStatusRecordsEnabled = identification ? 1 : 0;
      rows.Bind();
      ModuleHandle& h = rows.HandleOf(0);
      std::vector<PointerCase> ids(std::begin(kRowIds), std::end(kRowIds));
      for (uint32_t id : {0x3080227u, 0x3080308u}) {
        if (identification) {
          ids.push_back({id, 4});
        } else {
          uint32_t size = 4;
          void* out = nullptr;
          // A bound row is not enough for these two: without the records they stay unknown,
          // whereas the flag ids further down answer QB_DEV_INVALIDSTATE in the same situation.
          EXPECT_EQ(pointer->GetParaPtr(id, &size, &out), QB_DEV_UNKNOWNPARA) << id;
        }
      }
      for (const PointerCase& c : ids) {
        SCOPED_TRACE(c.id);
        void* out = nullptr;
        uint32_t size = c.size;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_OK);
        // Comparing addresses, not values, shows that the caller gets the live table column and
        // not a copy.
        EXPECT_EQ(out, RowStorage(rows.table, h, c.id));
        EXPECT_EQ(size, c.size);
        // A smaller size is a part of the storage; a larger one is refused.
        size = 1;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_OK);
        size = c.size + 1;
        // Cleared because the two granted requests above left a pointer in it; only then does the
        // null check show that a refused request hands out nothing. For id 98 the refused size is
        // 17.
        out = nullptr;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_DEV_SIZE);
        EXPECT_EQ(out, nullptr);
        // Size 0 asks for the storage's size, but not with a slot.
        size = 0;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, nullptr), QB_OK);
        EXPECT_EQ(size, c.size);
        // Reset because the query just before wrote the storage's size into it.
        size = 0;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_DEV_NODATAAREA);
        size = c.size;
        EXPECT_EQ(pointer->GetParaPtr(c.id, &size, nullptr), QB_E_POINTER);
        EXPECT_EQ(pointer->CheckParaPtr(c.id, c.size), QB_OK);
        EXPECT_EQ(pointer->CheckParaPtr(c.id, c.size + 4), QB_DEV_SIZE);
        // CheckParaPtr takes the size by value and has no way to return one, so 0 is no query here
        // and is refused.
        EXPECT_EQ(pointer->CheckParaPtr(c.id, 0), QB_DEV_NODATAAREA);
      }
      EXPECT_EQ(pointer->GetParaPtr(9, nullptr, nullptr), QB_E_POINTER);
      // The identification flags.
      for (uint32_t id : {0x308033Bu, 0x308033Cu}) {
        uint32_t size = 1;
        void* out = nullptr;
        if (!identification) {
          EXPECT_EQ(pointer->GetParaPtr(id, &size, &out), QB_DEV_INVALIDSTATE);
          continue;
        }
        EXPECT_EQ(pointer->GetParaPtr(id, &size, &out), QB_OK);
        IdentificationRecord* record = rows.table.Identification(h);
        // Each flag is handed out as its own byte in the record, which is why a size of 2 is
        // already too large.
        EXPECT_EQ(out, id == 0x308033B ? &record->groupLeaderFlag : &record->groupStartFlag);
        size = 2;
        EXPECT_EQ(pointer->GetParaPtr(id, &size, &out), QB_DEV_SIZE);
      }
    }
  }
}

// Id 6 hands out the module's copy of its row index: the same value, and a
// write through it leaves the module on its row.
TEST_F(ParameterPointerTest, RowIndexIsHandedOutAsACopy) {
  // The second module lands on row 1, so its row index (1), global number (2) and position index
  // (44) all differ and no check can pass by mixing them up.
  std::unique_ptr<AnyModule> first = MakeModuleOfCode(2);
  std::unique_ptr<AnyModule> second = MakeModuleOfCode(257);
  ModuleRows rows{first->Motor(), second->Motor()};
  rows.Bind();
  *rows.table.PositionIndex(rows.HandleOf(1)) = 44;
  IParameterPointer* pointer = PointerInterfaceOf(second->Object());
  uint32_t size = 4;
  void* out = nullptr;
  ASSERT_EQ(pointer->GetParaPtr(6, &size, &out), QB_OK);
  ModuleHandle* handle = static_cast<ModuleHandle*>(second->Motor()->GetLink(kRowRecordKind));
  ASSERT_EQ(handle, &rows.HandleOf(1));
  EXPECT_NE(out, &handle->row);
  EXPECT_NE(out, rows.table.PositionIndex(*handle));
  EXPECT_EQ(*static_cast<uint32_t*>(out), 1u);
  // Another runtime object writes through the pointer.
  *static_cast<uint32_t*>(out) = 0;
  EXPECT_EQ(handle->row, 1u);
  EXPECT_EQ(second->Motor()->GetGlobalNumber(), 2u);
  EXPECT_EQ(second->Motor()->GetPositionIndex(), 44u);
  // The same id gives two values: a parameter read answers the position index, 44, while the
  // pointer access hands out the row index, 1.
  EXPECT_EQ(ValueIn<uint32_t>(ReadPara(second->Object(), 6, 4)), 44u);
  *static_cast<uint32_t*>(out) = 0xFFFFFFFF;
  // An index far outside the table must not reach the row lookup, so the module still finds the
  // data record of row 1.
  EXPECT_EQ(second->Motor()->GetModuleInfo(), rows.table.DataRecord(rows.HandleOf(1)));
  // A new request answers the row index again.
  ASSERT_EQ(pointer->GetParaPtr(6, &size, &out), QB_OK);
  // The copy is refreshed by each request; without that, the 0xFFFFFFFF written above would still
  // be there.
  EXPECT_EQ(*static_cast<uint32_t*>(out), 1u);
}

// The module members and the data area.
TEST_F(ParameterPointerTest, MembersAndDataArea) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  IParameterPointer* pointer = PointerInterfaceOf(module->Object());
  struct MemberCase {
    uint32_t id;
    uint32_t size;
  };
  // No row is bound in this test, so these ids are answered from the module and its type record
  // alone. The text id reports its whole 48-byte storage, not the 9 bytes its text needs.
  for (const MemberCase& c : {MemberCase{0x3080287, 48}, MemberCase{0x3080510, 16}, MemberCase{158, 4},
                              MemberCase{131, 8}, MemberCase{130, 8}}) {
    SCOPED_TRACE(c.id);
    uint32_t size = 0;
    EXPECT_EQ(pointer->GetParaPtr(c.id, &size, nullptr), QB_OK);
    EXPECT_EQ(size, c.size);
    void* out = nullptr;
    size = c.size;
    EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_OK);
    EXPECT_NE(out, nullptr);
    size = c.size + 1;
    EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_DEV_SIZE);
  }
  uint32_t size = 48;
  void* out = nullptr;
  ASSERT_EQ(pointer->GetParaPtr(0x3080287, &size, &out), QB_OK);
  EXPECT_STREQ(static_cast<const char*>(out), "4.0.98.0");
  size = 8;
  ASSERT_EQ(pointer->GetParaPtr(130, &size, &out), QB_OK);
  EXPECT_EQ(*static_cast<double*>(out), ModuleTypeTable::Instance()->Find(2)->length);

  // Code 514: no type record, so no storage for 130 and 131.
  std::unique_ptr<AnyModule> nuv = MakeModuleOfCode(514);
  IParameterPointer* nuvPointer = PointerInterfaceOf(nuv->Object());
  for (uint32_t id : {130u, 131u}) {
    size = 8;
    // The pointer access answers QB_E_POINTER where a parameter read of the same ids answers
    // QB_DEV_INVALIDSTATE.
    EXPECT_EQ(nuvPointer->GetParaPtr(id, &size, &out), QB_E_POINTER);
  }

  // The data area: the room behind the offset, and no wrap of offset + size.
  const uint32_t area20 = 0x80000000u | (20u << 24);
  // An area id has the top bit set, the area number from bit 24 up and the byte offset in the low
  // bits: area 20 at offset 8 is 0x94000008. Until a buffer is set, the area has nothing to point
  // at.
  size = 8;
  EXPECT_EQ(pointer->GetParaPtr(area20 | 8, &size, &out), QB_DEV_NODATAAREA);
  std::vector<double> values(32);
  // The second pointer is the last element, not one past it: 32 doubles give the 256 bytes the
  // cases count on.
  module->Motor()->SetCorrectedValueBuffer(values.data(), values.data() + 31);
  struct AreaCase {
    uint32_t offset;
    uint32_t size;
    bool slot;
    QbResult result;
    uint32_t sizeAfter;
  };
  // Offset 200 leaves 256 - 200 = 56 bytes, and offset 256 is still a valid query with 0 left,
  // while 257 is outside. From offset 8, 248 bytes fit exactly and 249 do not. In 32 bits, 8 +
  // 0xFFFFFFFF wraps to 7 and 16 + 0xFFFFFFF8 wraps to 8; both sums would seem to fit, so the size
  // has to be compared with the room left.
  const AreaCase cases[] = {{0, 0, false, QB_OK, 256},          {200, 0, false, QB_OK, 56},
                            {256, 0, false, QB_OK, 0},          {257, 0, false, QB_DEV_NODATAAREA, 0},
                            {8, 0, true, QB_DEV_NODATAAREA, 0}, {8, 248, true, QB_OK, 248},
                            {8, 249, true, QB_DEV_SIZE, 249},   {256, 1, true, QB_DEV_INVALIDVALUE, 1},
                            {8, 0xFFFFFFFFu, true, QB_DEV_SIZE, 0xFFFFFFFFu},
                            {16, 0xFFFFFFF8u, true, QB_DEV_SIZE, 0xFFFFFFF8u},
                            {8, 8, false, QB_E_POINTER, 8}};
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.size));
    size = c.size;
    out = nullptr;
    EXPECT_EQ(pointer->GetParaPtr(area20 | c.offset, &size, c.slot ? &out : nullptr), c.result);
    // A refused area request leaves the caller's size as it was, for example 249.
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result == QB_OK && c.slot) {
      EXPECT_EQ(out, reinterpret_cast<uint8_t*>(values.data()) + c.offset);
    }
  }
  size = 8;
  EXPECT_EQ(pointer->GetParaPtr(0x80000000u | (5u << 24), &size, &out), QB_DEV_NODATAAREA);
  // Ids the pointer access does not know.
  for (uint32_t id : {147u, 160u, 0x3080338u, 0x3080331u, 0x12345u}) {
    size = 4;
    EXPECT_EQ(pointer->GetParaPtr(id, &size, &out), QB_DEV_UNKNOWNPARA) << id;
  }
  // CoE ids outside OP.
  size = 16;
  // The module was never taken to OP. The state error, unlike the unknown-id answer above, shows
  // that the id itself is recognised.
  EXPECT_EQ(pointer->GetParaPtr(0x30802BE, &size, &out), QB_DEV_INVALIDSTATE);
}

// Operations 4 and 5 are the primary reads and writes with selector 0.
TEST_F(ParameterPointerTest, ReadsAndWritesThroughTheInterface) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(1025);
  IParameterPointer* pointer = PointerInterfaceOf(module->Object());
  const uint32_t id = 0x03000031;
  // With no row bound, the write goes to the module's record, and the read below returns it from
  // there.
  EXPECT_EQ(pointer->SetPara(9, sizeof id, &id), QB_OK);
  uint32_t value = 0;
  uint32_t size = 4;
  EXPECT_EQ(pointer->GetPara(9, &size, &value), QB_OK);
  EXPECT_EQ(value, id);
  size = 8;
  EXPECT_EQ(pointer->GetPara(9, &size, &value), QB_DEV_SIZE);
  // Unlike a refused area pointer request, a read with the wrong size writes the right one back,
  // so the caller can retry with 4.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(pointer->GetPara(9, nullptr, &value), QB_E_POINTER);
  size = 4;
  EXPECT_EQ(pointer->GetPara(9, &size, nullptr), QB_E_POINTER);
  EXPECT_EQ(pointer->SetPara(9, 4, nullptr), QB_E_POINTER);
  const float negative = -2.0f;
  // No row is bound here, so this covers a negative float written to an id whose pointer storage
  // is a row column.
  EXPECT_EQ(pointer->SetPara(0x3080221, 4, &negative), QB_DEV_NODATAAREA);
}

}  // namespace
}  // namespace moduletest
