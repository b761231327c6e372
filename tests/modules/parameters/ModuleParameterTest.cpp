// GetObjPara and SetObjPara of every family, as a table over every id of
// the encoder level: exact sizes (checked before anything else), the
// record before the row, the row after it, and what the module itself
// holds; then the drive levels, the selector, bit 0x8000 and the values
// that only some classes answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "modules/parameters/ParameterSupport.h"
#include "qb/AllocationCounter.h"
#include "signals/ModuleDrive.h"

namespace moduletest {
namespace {

enum class Where { RowOrRecord, RowOnly, Module };

struct IdCase {
  uint32_t id;
  uint32_t size;
  Where where;
};

// Every explicit id of the encoder level with its size.
const IdCase kEncoderIds[] = {
    {9, 4, Where::RowOrRecord},          {10, 4, Where::RowOrRecord},        {0x308000A, 4, Where::RowOrRecord},
    {0x3080227, 4, Where::RowOnly},      {6, 4, Where::RowOrRecord},         {0x308028B, 8, Where::RowOrRecord},
    {7, 8, Where::RowOrRecord},          {8, 8, Where::RowOrRecord},         {98, 16, Where::RowOnly},
    {99, 16, Where::RowOnly},            {100, 16, Where::RowOnly},          {101, 16, Where::RowOnly},
    {131, 8, Where::Module},             {0x3002060, 4, Where::RowOrRecord}, {130, 8, Where::Module},
    {134, 6, Where::RowOnly},            {0x3080346, 2, Where::RowOnly},     {0x3080308, 4, Where::Module},
    {132, 2, Where::RowOnly},            {133, 2, Where::RowOnly},           {0x3002090, 2, Where::RowOrRecord},
    {158, 4, Where::Module},             {0x308033B, 1, Where::RowOnly},     {0x308033C, 1, Where::RowOnly},
    {0x3080510, 16, Where::Module},
};

const ModuleTypeRecord* TypeRecordOf(uint32_t code) {
  static SharedPtr<ModuleTypeTable> table = ModuleTypeTable::Instance();
  static std::vector<SharedPtr<ModuleTypeRecord>> held;
  held.push_back(table->Find(code));
  return held.back().Get();
}

// The configuration every module of the table gets through SetObjPara.
void Configure(IComponentObject* object) {
  ASSERT_EQ(WritePara(object, 9, uint32_t(0x03000011)), QB_OK);
  ASSERT_EQ(WritePara(object, 10, uint32_t(0x03000012)), QB_OK);
  ASSERT_EQ(WritePara(object, 6, uint32_t(7)), QB_OK);
  ASSERT_EQ(WritePara(object, 0x308028B, 1.5), QB_OK);
  ASSERT_EQ(WritePara(object, 7, 12.25), QB_OK);
  ASSERT_EQ(WritePara(object, 8, 2.0), QB_OK);
  ASSERT_EQ(WritePara(object, 0x3002060, uint32_t(0x02010010)), QB_OK);
  ASSERT_EQ(WritePara(object, 0x3002090, uint16_t(0x1234)), QB_OK);
  ASSERT_EQ(WritePara(object, 0x308033C, uint8_t(1)), QB_OK);
}

// What a read of the id answers before the row, after Configure.
std::vector<uint8_t> RecordValue(uint32_t code, uint32_t id) {
  const ModuleTypeRecord* record = TypeRecordOf(code);
  switch (id) {
    case 9: return BytesOf(uint32_t(0x03000011));
    case 10: return BytesOf(uint32_t(0x03000012));
    case 0x308000A: return BytesOf(uint32_t(0));
    case 6: return BytesOf(uint32_t(7));
    case 0x308028B: return BytesOf(1.5);
    case 7: return BytesOf(12.25);
    case 8: return BytesOf(2.0);
    case 0x3002060: return BytesOf(uint32_t(0x02010010));
    case 0x3002090: return BytesOf(uint16_t(0x1234));
    case 131: return BytesOf(record->curveAngle);
    case 130: return BytesOf(record->length);
    case 0x3080308: return BytesOf(code);
    case 158: return BytesOf(uint32_t(0));
    case 0x3080510: return BytesOf(ObjectVersion{4, 0, 98, 0});
    default: return {};
  }
}

// Distinct values in every column the reads take, so that each read shows
// it comes from the row.
void FillRow(ModuleTable& table, ModuleHandle& h) {
  *table.DriveObjectId(h) = 0x03000021;
  *table.EncoderObjectId(h) = 0x03000022;
  *table.LypTerminalObjectId(h) = 0x03000023;
  *table.PositionIndex(h) = 17;
  *table.Pid308028B(h) = 2.5;
  *table.Offset(h) = 22.5;
  *table.Scaling(h) = 4.0;
  *table.TaskObjectId(h) = 0x02010011;
  *table.ContextId(h) = 0x4321;
  *table.DriveConfigIdentity(h) = {1, 2, 3, 4};
  *table.DriveOnlineIdentity(h) = {5, 6, 7, 8};
  *table.EncoderConfigIdentity(h) = {9, 10, 11, 12};
  *table.EncoderOnlineIdentity(h) = {13, 14, 15, 16};
  const uint8_t netId[6] = {5, 20, 30, 40, 1, 1};
  std::memcpy(table.EtherCatNetId(h), netId, 6);
  *table.AddressOrder(h) = 0x0102;
  *table.DriveTerminalPort(h) = 1001;
  *table.EncoderTerminalPort(h) = 1002;
  table.SetStatusBits(h, ModuleStatus::GroupLeader);
  table.ClearStatusBits(h, ModuleStatus::GroupStart);
}

std::vector<uint8_t> RowValue(uint32_t code, uint32_t id) {
  switch (id) {
    case 9: return BytesOf(uint32_t(0x03000021));
    case 10: return BytesOf(uint32_t(0x03000022));
    case 0x308000A: return BytesOf(uint32_t(0x03000023));
    case 0x3080227: return BytesOf(uint32_t(1));
    case 6: return BytesOf(uint32_t(17));
    case 0x308028B: return BytesOf(2.5);
    case 7: return BytesOf(22.5);
    case 8: return BytesOf(4.0);
    case 98: return BytesOf(ModuleIdentity{1, 2, 3, 4});
    case 99: return BytesOf(ModuleIdentity{5, 6, 7, 8});
    case 100: return BytesOf(ModuleIdentity{9, 10, 11, 12});
    case 101: return BytesOf(ModuleIdentity{13, 14, 15, 16});
    case 0x3002060: return BytesOf(uint32_t(0x02010011));
    case 134: return {5, 20, 30, 40, 1, 1};
    case 0x3080346: return BytesOf(uint16_t(0x0102));
    case 132: return BytesOf(uint16_t(1001));
    case 133: return BytesOf(uint16_t(1002));
    case 0x3002090: return BytesOf(uint16_t(0x4321));
    case 0x308033B: return {1};
    case 0x308033C: return {0};
    default: return RecordValue(code, id);
  }
}

using ModuleParameterTest = ParameterTest;

// Every id, every family: wrong sizes first, then the record before the
// row and the row after it.
TEST_F(ModuleParameterTest, EncoderLevelIdsBeforeAndAfterTheRow) {
  for (uint32_t code : kFamilyCodes) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IComponentObject* object = module->Object();
    Configure(object);
    const bool hasType = code != 514;
    for (int phase = 0; phase < 2; ++phase) {
      ModuleRows rows{module->Motor()};
      if (phase == 1) {
        rows.Bind();
        FillRow(rows.table, rows.HandleOf(0));
      }
      for (const IdCase& c : kEncoderIds) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " phase " + std::to_string(phase));
        // A size other than the value's is answered before anything else.
        for (uint32_t wrong : {0u, c.size - 1, c.size + 1, 0xFFFFFFFFu}) {
          if (wrong == c.size) continue;
          ReadResult r = ReadPara(object, c.id, wrong, 32);
          EXPECT_EQ(r.result, QB_DEV_SIZE);
          EXPECT_EQ(r.size, c.size);
          EXPECT_TRUE(Untouched(r));
        }
        ReadResult r = ReadPara(object, c.id, c.size, 32);
        const bool typeId = c.id == 130 || c.id == 131;
        if ((c.where == Where::RowOnly && phase == 0) || (typeId && !hasType)) {
          EXPECT_EQ(r.result, QB_DEV_INVALIDSTATE);
          EXPECT_TRUE(Untouched(r));
          continue;
        }
        ASSERT_EQ(r.result, QB_OK);
        EXPECT_EQ(r.size, c.size);
        const std::vector<uint8_t> expected = phase == 0 ? RecordValue(code, c.id) : RowValue(code, c.id);
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + c.size), expected);
        EXPECT_EQ(r.bytes[c.size], 0xEE) << "wrote past the value";
      }
      if (phase == 1) rows.table.ClearStatusBits(rows.HandleOf(0), 0xFFFF);
    }
  }
}

// The configured values go to the record only; after the row every write
// of them is refused and leaves the value.
TEST_F(ModuleParameterTest, RecordOnlyWrites) {
  struct WriteCase {
    uint32_t id;
    std::vector<uint8_t> value;
  };
  const WriteCase cases[] = {{0x3002090, BytesOf(uint16_t(9))}, {0x3002060, BytesOf(uint32_t(9))},
                             {9, BytesOf(uint32_t(9))},         {10, BytesOf(uint32_t(9))},
                             {6, BytesOf(uint32_t(9))},         {0x308028B, BytesOf(9.0)},
                             {7, BytesOf(9.0)},                 {8, BytesOf(9.0)}};
  for (uint32_t code : kFamilyCodes) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IComponentObject* object = module->Object();
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(c.id);
      const uint32_t n = static_cast<uint32_t>(c.value.size());
      EXPECT_EQ(object->SetObjPara(c.id, n + 1, c.value.data(), 0), QB_DEV_SIZE);
      EXPECT_EQ(object->SetObjPara(c.id, n - 1, c.value.data(), 0), QB_DEV_SIZE);
      EXPECT_EQ(object->SetObjPara(c.id, n, nullptr, 0), QB_E_POINTER);
      EXPECT_EQ(object->SetObjPara(c.id, n, c.value.data(), 1), QB_DEV_SELECTOR);
      ReadResult before = ReadPara(object, c.id, n);
      EXPECT_NE(before.bytes, c.value);
      EXPECT_EQ(object->SetObjPara(c.id, n, c.value.data(), 0), QB_OK);
      EXPECT_EQ(ReadPara(object, c.id, n).bytes, c.value);
    }
    ModuleRows rows{module->Motor()};
    rows.Bind();
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(c.id);
      const uint32_t n = static_cast<uint32_t>(c.value.size());
      const std::vector<uint8_t> other(n, 0x11);
      EXPECT_EQ(object->SetObjPara(c.id, n + 1, other.data(), 0), QB_DEV_SIZE) << "size before state";
      EXPECT_EQ(object->SetObjPara(c.id, n, other.data(), 0), QB_DEV_INVALIDSTATE);
      EXPECT_EQ(ReadPara(object, c.id, n).bytes, c.value);
    }
    EXPECT_EQ(WritePara(object, 0x308033C, uint8_t(1)), QB_DEV_INVALIDSTATE);
  }
}

// Id 8 stores its reciprocal, 0.0 for 0; the record starts with 1.0 and
// 1.0; the flag byte becomes status bit 0x40 with the row.
TEST_F(ModuleParameterTest, FactorReciprocalAndFlagByte) {
  struct FactorCase {
    double factor;
    double reciprocal;
  };
  for (const FactorCase& c : {FactorCase{2.0, 0.5}, FactorCase{0.0, 0.0}, FactorCase{-4.0, -0.25}}) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
    EXPECT_EQ(module->Motor()->GetScaling(), 1.0);
    EXPECT_EQ(module->Motor()->GetInverseScaling(), 1.0);
    ASSERT_EQ(WritePara(module->Object(), 8, c.factor), QB_OK);
    EXPECT_EQ(module->Motor()->GetScaling(), c.factor);
    EXPECT_EQ(module->Motor()->GetInverseScaling(), c.reciprocal);
  }
  for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(257);
    ASSERT_EQ(WritePara(module->Object(), 0x308033C, flag), QB_OK);
    ModuleRows rows{module->Motor()};
    rows.Bind();
    EXPECT_EQ(ReadPara(module->Object(), 0x308033C, 1).bytes, std::vector<uint8_t>{flag});
    EXPECT_EQ(ReadPara(module->Object(), 0x308033B, 1).bytes, std::vector<uint8_t>{0});
  }
}

// Selector 1 is refused for every id, known or not, read or written.
TEST_F(ModuleParameterTest, SelectorIsTestedFirst) {
  std::vector<uint32_t> ids = {160,        0x3080331,  0x3080332, 0x3080339, 0x308033A, 0x3080287, 0x3080338,
                               0x30802BE,  0x94000000, 147,       0x3080361, 0x3080519, 0x3080221, 0x308039C,
                               0x3080201,  162,        4,         0x12345,   0x8123};
  for (const IdCase& c : kEncoderIds) ids.push_back(c.id);
  for (uint32_t code : kFamilyCodes) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    for (uint32_t id : ids) {
      SCOPED_TRACE(std::to_string(code) + " " + std::to_string(id));
      ReadResult r = ReadPara(module->Object(), id, 4, 4, 1);
      EXPECT_EQ(r.result, QB_DEV_SELECTOR);
      EXPECT_EQ(r.size, 4u);
      EXPECT_TRUE(Untouched(r));
      const uint32_t value = 0;
      EXPECT_EQ(module->Object()->SetObjPara(id, 4, &value, 2), QB_DEV_SELECTOR);
    }
  }
}

// The version text wants at least its length and NUL; the size then stays.
TEST_F(ModuleParameterTest, VersionText) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(1025);
  ReadResult small = ReadPara(module->Object(), 0x3080287, 4);
  EXPECT_EQ(small.result, QB_DEV_SIZE);
  EXPECT_EQ(small.size, 9u);
  EXPECT_TRUE(Untouched(small));
  for (uint32_t size : {9u, 64u}) {
    ReadResult r = ReadPara(module->Object(), 0x3080287, size);
    EXPECT_EQ(r.result, QB_OK);
    EXPECT_EQ(r.size, size);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes.data()), "4.0.98.0");
  }
  uint32_t size = 16;
  void* data = nullptr;
  EXPECT_EQ(module->Object()->GetObjPara(0x3080287, size, data, 0), QB_E_POINTER);
}

// The drive level of the drive-layer classes and of the newer generation.
TEST_F(ModuleParameterTest, DriveLevel) {
  for (uint32_t code : kFamilyCodes) {
    SCOPED_TRACE(code);
    const bool ona = code >= 1025;
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IComponentObject* object = module->Object();
    // Sizes first, then the links.
    for (auto [id, n] : {std::pair{160u, 4u}, std::pair{0x3080331u, 2u}, std::pair{0x3080332u, 2u}}) {
      ReadResult r = ReadPara(object, id, n + 4);
      EXPECT_EQ(r.result, QB_DEV_SIZE);
      EXPECT_EQ(r.size, n);
    }
    EXPECT_EQ(ReadPara(object, 160, 4).result, QB_DEV_INVALIDSTATE);
    // Unbound drive areas answer 0.
    ReadResult word = ReadPara(object, 0x3080331, 2);
    EXPECT_EQ(word.result, QB_OK);
    EXPECT_EQ(ValueIn<uint16_t>(word), 0u);
    word = ReadPara(object, 0x3080332, 2);
    EXPECT_EQ(word.result, QB_OK);
    EXPECT_EQ(ValueIn<uint16_t>(word), 0u);
    // The simulated values: only the drive layer has them, and without a
    // simulated module they are refused.
    for (uint32_t id : {0x3080339u, 0x308033Au}) {
      ReadResult wrong = ReadPara(object, id, 4);
      ReadResult r = ReadPara(object, id, 8);
      if (ona) {
        EXPECT_EQ(r.result, code == 1025 ? QB_DEV_UNKNOWNPARA : QB_OK);
      } else {
        EXPECT_EQ(wrong.result, QB_DEV_SIZE);
        EXPECT_EQ(wrong.size, 8u);
        EXPECT_EQ(r.result, QB_DEV_INVALIDSTATE);
      }
    }
    // The drive record's decoded state, as its drive link answers it.
    ModuleDrive drive(nullptr, nullptr, nullptr, 0, 1.0f);
    OnaModuleDrive onaDrive(nullptr, 0);
    ASSERT_TRUE(module->Motor()->AttachRecord(kDriveRecordKind, ona ? static_cast<void*>(&onaDrive) : &drive));
    {
      StateDriveLinks links;
      links.drive.state = 6;
      links.ona.state = 5;
      ReadResult state = ReadPara(object, 160, 4);
      EXPECT_EQ(state.result, QB_OK);
      EXPECT_EQ(ValueIn<uint32_t>(state), ona ? 5u : 6u);
      if (ona) {
        EXPECT_EQ(links.ona.askedFor, &onaDrive);
      } else {
        EXPECT_EQ(links.drive.askedFor, &drive);
      }
    }
    // The real record's own answer: operation enabled once forced (the
    // newer generation's record starts at 0).
    if (!ona) drive.ForceOperationEnabled();
    ReadResult state = ReadPara(object, 160, 4);
    EXPECT_EQ(state.result, QB_OK);
    EXPECT_EQ(ValueIn<uint32_t>(state), ona ? onaDrive.GetDriveState() : 7u);
  }
}

// Without the members' creators the drive record has no link, and its
// state is refused.
TEST_F(ModuleParameterTest, DriveStateWithoutTheDriveLink) {
  for (uint32_t code : {2u, 1025u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    ModuleDrive drive(nullptr, nullptr, nullptr, 0, 1.0f);
    OnaModuleDrive onaDrive(nullptr, 0);
    ASSERT_TRUE(module->Motor()->AttachRecord(kDriveRecordKind,
                                              code == 1025 ? static_cast<void*>(&onaDrive) : &drive));
    InstallModuleMemberCreators(nullptr);
    EXPECT_EQ(ReadPara(module->Object(), 160, 4).result, QB_DEV_INVALIDSTATE);
    InstallModuleMemberCreators(&kMemberCreators);
  }
}

// The drive words follow their areas once bound.
TEST_F(ModuleParameterTest, DriveWordsFromTheBoundAreas) {
  struct FixedPointer final : AreaPointerSource {
    void* pointer;
    explicit FixedPointer(void* p) : pointer(p) {}
    void* AcquirePointer(const AreaLink&) override { return pointer; }
    void ReleasePointer(const AreaLink&, void** holder) override { *holder = nullptr; }
  };
  ModuleObject<StandardModule<MT0002_TypeInfo>> module;
  uint16_t control = 0x000F;
  uint16_t status = 0x0627;
  FixedPointer controlSource(&control);
  FixedPointer statusSource(&status);
  module->DriveControlArea().BindThrough(controlSource);
  module->DriveStatusArea().BindThrough(statusSource);
  EXPECT_EQ(ValueIn<uint16_t>(ReadPara(module.Get(), 0x3080331, 2)), 0x000F);
  EXPECT_EQ(ValueIn<uint16_t>(ReadPara(module.Get(), 0x3080332, 2)), 0x0627);
}

// Ids with bit 0x8000 that the class does not know are ignored on write.
TEST_F(ModuleParameterTest, OptionalIdsAreIgnored) {
  for (uint32_t code : kFamilyCodes) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    const uint32_t value = 5;
    EXPECT_EQ(module->Object()->SetObjPara(0x3008123, 4, &value, 0), QB_S_IGNORED);
    EXPECT_EQ(module->Object()->SetObjPara(0x8000, 4, &value, 0), QB_S_IGNORED);
    EXPECT_EQ(module->Object()->SetObjPara(0x3000123, 4, &value, 0), QB_DEV_UNKNOWNPARA);
    // A known id keeps its own answers.
    EXPECT_EQ(module->Object()->SetObjPara(9, 2, &value, 0), QB_DEV_SIZE);
    // Reads of unknown ids are not ignored.
    ReadResult r = ReadPara(module->Object(), 0x3008123, 4);
    EXPECT_EQ(r.result, code == 1026 ? QB_OK : QB_DEV_UNKNOWNPARA);
    EXPECT_TRUE(Untouched(r));
  }
}

// Links of the data areas by their ids, with right and wrong sizes.
TEST_F(ModuleParameterTest, AreaLinksByAreaId) {
  struct LinkCase {
    uint32_t code;
    uint32_t areaId;
    uint32_t elements;
    uint32_t elementSize;
  };
  const LinkCase cases[] = {{2, 4, 1, 2},     {2, 2, 15, 2},      {12, 2, 14, 2}, {257, 162, 1, 64},
                            {513, 1, 45, 2},  {1025, 162, 1, 36}, {1026, 5, 1, 2}, {16, 0x3080330, 1, 2}};
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.areaId));
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(c.code);
    std::vector<AreaLink> links(c.elements + 1);
    for (uint32_t i = 0; i < links.size(); ++i) links[i] = {0x1000 + i, 0x10, i * 2, c.elementSize};
    const uint32_t bytes = c.elements * sizeof(AreaLink);
    EXPECT_EQ(module->Object()->SetObjPara(c.areaId, bytes - 8, links.data(), 0), QB_DEV_SIZE);
    EXPECT_EQ(module->Object()->SetObjPara(c.areaId, bytes + sizeof(AreaLink), links.data(), 0), QB_DEV_SIZE);
    EXPECT_EQ(module->Object()->SetObjPara(c.areaId, bytes, links.data(), 0), QB_OK);
    DataArea* area = nullptr;
    for (DataArea* a : *module->Motor()->GetDataAreas()) {
      if (a->GetId() == c.areaId) area = a;
    }
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::memcmp(area->GetLink(c.elements - 1), &links[c.elements - 1], sizeof(AreaLink)), 0);
  }
  // Id 162 straight through the raw write: the hall and Ona classes only.
  for (uint32_t code : kFamilyCodes) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    const bool hasArea = code == 257 || code == 513 || code == 514 || code == 1025;
    const uint32_t recordSize = code == 1025 ? 36 : code == 257 ? 64 : 158;
    const AreaLink link{1, 2, 3, recordSize};
    EXPECT_EQ(module->Object()->SetObjPara(162, sizeof link, &link, 0), hasArea ? QB_OK : QB_DEV_UNKNOWNPARA)
        << code;
  }
}

// Code 514 has no type record: 130 and 131 are refused; the others answer
// their record looked up at every read.
TEST_F(ModuleParameterTest, TypeValues) {
  for (uint32_t code : {2u, 5u, 258u, 513u, 1025u}) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    const ModuleTypeRecord* record = TypeRecordOf(code);
    EXPECT_EQ(ValueIn<double>(ReadPara(module->Object(), 130, 8)), record->length);
    EXPECT_EQ(ValueIn<double>(ReadPara(module->Object(), 131, 8)), record->curveAngle);
    EXPECT_EQ(ValueIn<uint32_t>(ReadPara(module->Object(), 0x3080308, 4)), code);
  }
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(514);
  EXPECT_EQ(ReadPara(module->Object(), 130, 8).result, QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ReadPara(module->Object(), 131, 8).result, QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ReadPara(module->Object(), 131, 4).result, QB_DEV_SIZE);
}

// Parameter requests do not allocate.
TEST_F(ModuleParameterTest, RequestsDoNotAllocate) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(513);
  ModuleRows rows{module->Motor()};
  rows.Bind();
  uint8_t buffer[16];
  qbstandin::AllocationScope scope;
  for (const IdCase& c : kEncoderIds) {
    uint32_t size = c.size;
    void* data = buffer;
    EXPECT_EQ(module->Object()->GetObjPara(c.id, size, data, 0), QB_OK) << c.id;
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
}  // namespace moduletest
