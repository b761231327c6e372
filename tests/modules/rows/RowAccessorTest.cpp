// Row or record: before the module table hands a module its row the
// accessors answer the configuration record and the row-only ones answer
// nothing; afterwards every accessor reads the row's columns, the record is
// gone and its setters refuse. Over one module of each family.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/support/ModuleRowSupport.h"

namespace moduletest {
namespace {

struct FamilyCase {
  uint32_t code;
  double length;  // of the type record, before Scaling
  bool scaled;    // the newer generation scales its geometry
};

const FamilyCase kFamilies[] = {
    {2, 250.0, false}, {257, 250.0, false}, {513, 750.0, false}, {1025, 170.0, true}, {1026, 250.0, false}};

// Distinct values in every field of the record.
void Configure(ModuleConfigRecord& record, uint8_t flag) {
  record.groupStartFlag = flag;
  record.pid3002090 = 0x1234;
  record.positionIndex = 7;
  record.taskOrdinal = 3;
  record.driveObjectId = 0x03000011;
  record.encoderObjectId = 0x03000012;
  record.lypTerminalObjectId = 0x03000013;
  record.taskObjectId = 0x02010010;
  record.pid308028B = 1.5;
  record.offset = 12.25;
  record.scaling = 2.0;
  record.inverseScaling = 0.5;
}

// What every accessor answers for the configured values, wherever it reads.
void ExpectConfiguredValues(const FamilyCase& family, IMotorModule* motor, IModuleHandle* handle) {
  SCOPED_TRACE(family.code);
  EXPECT_EQ(motor->GetTaskOrdinal(), 3u);
  EXPECT_EQ(motor->GetPositionIndex(), 7u);
  EXPECT_EQ(motor->GetColumn16(), 1.5);
  EXPECT_EQ(motor->GetOffset(), 12.25);
  EXPECT_EQ(motor->GetScaling(), 2.0);
  EXPECT_EQ(motor->GetInverseScaling(), 0.5);
  EXPECT_EQ(*motor->GetDriveObjectId(), 0x03000011u);
  EXPECT_EQ(*motor->GetEncoderObjectId(), 0x03000012u);
  EXPECT_EQ(*motor->GetLypTerminalObjectId(), 0x03000013u);
  EXPECT_EQ(motor->GetTaskObjectId(), 0x02010010u);
  const double factor = family.scaled ? 2.0 : 1.0;
  EXPECT_EQ(motor->GetLength(), family.length * factor);
  uint32_t value = 0;
  EXPECT_EQ(handle->QueryPositionIndex(&value), QB_OK);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(handle->QueryTaskObjectId(&value), QB_OK);
  EXPECT_EQ(value, 0x02010010u);
  EXPECT_EQ(handle->QueryDriveObjectId(&value), QB_OK);
  EXPECT_EQ(value, 0x03000011u);
  EXPECT_EQ(handle->QueryEncoderObjectId(&value), QB_OK);
  EXPECT_EQ(value, 0x03000012u);
}

using RowAccessorTest = ModuleTest;

TEST_F(RowAccessorTest, RecordBeforeTheRowAndTheRowAfterIt) {
  for (const FamilyCase& family : kFamilies) {
    SCOPED_TRACE(family.code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(family.code);
    IMotorModule* motor = module->Motor();
    ModuleConfigRecord* record = motor->GetConfigRecord();
    ASSERT_NE(record, nullptr);
    Configure(*record, 1);

    // Before the row: the record, and nothing for what only the row holds.
    ExpectConfiguredValues(family, motor, module->Handle());
    EXPECT_EQ(motor->GetDriveObjectId(), &record->driveObjectId);
    EXPECT_EQ(motor->GetGlobalNumber(), 0u);
    EXPECT_EQ(motor->GetModuleInfo(), nullptr);
    uint64_t vtn = 1;
    motor->GetVtn(&vtn);
    EXPECT_EQ(vtn, 0u);
    EXPECT_EQ(motor->GetDriveConfigIdentity(), nullptr);
    EXPECT_EQ(motor->GetDriveOnlineIdentity(), nullptr);
    EXPECT_EQ(motor->GetEncoderConfigIdentity(), nullptr);
    EXPECT_EQ(motor->GetEncoderOnlineIdentity(), nullptr);
    EXPECT_EQ(motor->GetEncoderStationAddress(), nullptr);
    EXPECT_EQ(motor->GetDriveStationAddress(), nullptr);
    EXPECT_EQ(motor->GetDriveNetworkId(), nullptr);
    EXPECT_EQ(motor->GetLink(kRowRecordKind), nullptr);
    // The setters write the record while it exists.
    EXPECT_EQ(motor->SetPositionIndex(8), QB_OK);
    EXPECT_EQ(motor->SetColumn16(2.5), QB_OK);
    EXPECT_EQ(record->positionIndex, 8u);
    EXPECT_EQ(record->pid308028B, 2.5);
    record->positionIndex = 7;
    record->pid308028B = 1.5;
    motor->SetTaskOrdinal(3);

    ModuleRows rows{motor};
    rows.Bind();
    ModuleHandle& handle = rows.HandleOf(0);
    ModuleTable& table = rows.table;

    // The row: the same values, now read from its columns.
    EXPECT_EQ(motor->GetConfigRecord(), nullptr);
    EXPECT_EQ(motor->GetConfigRecordConst(), nullptr);
    EXPECT_EQ(motor->GetLink(kRowRecordKind), &handle);
    ExpectConfiguredValues(family, motor, module->Handle());
    EXPECT_EQ(*table.ContextId(handle), 0x1234);
    EXPECT_EQ(motor->GetDriveObjectId(), table.DriveObjectId(handle));
    EXPECT_EQ(motor->GetEncoderObjectId(), table.EncoderObjectId(handle));
    EXPECT_EQ(motor->GetLypTerminalObjectId(), table.LypTerminalObjectId(handle));
    EXPECT_EQ(motor->GetGlobalNumber(), 1u);
    ASSERT_EQ(motor->GetModuleInfo(), table.DataRecord(handle));
    EXPECT_EQ(table.DataRecord(handle)->module, motor);
    EXPECT_EQ(motor->GetDriveConfigIdentity(), table.DriveConfigIdentity(handle));
    EXPECT_EQ(motor->GetDriveOnlineIdentity(), table.DriveOnlineIdentity(handle));
    EXPECT_EQ(motor->GetEncoderConfigIdentity(), table.EncoderConfigIdentity(handle));
    EXPECT_EQ(motor->GetEncoderOnlineIdentity(), table.EncoderOnlineIdentity(handle));
    EXPECT_EQ(motor->GetEncoderStationAddress(), table.EncoderTerminalPort(handle));
    EXPECT_EQ(motor->GetDriveStationAddress(), table.DriveTerminalPort(handle));
    EXPECT_EQ(motor->GetDriveNetworkId(), table.EtherCatNetId(handle));
    EXPECT_EQ(table.ReadStatusWord(handle) & ModuleStatus::GroupStart, ModuleStatus::GroupStart);

    // What is written into the row is what the accessors answer.
    *table.Offset(handle) = 99.0;
    *table.Scaling(handle) = 4.0;
    *table.InverseScaling(handle) = 0.25;
    *table.PositionIndex(handle) = 11;
    *table.Pid308028B(handle) = 3.5;
    *table.TaskObjectId(handle) = 0x02010011;
    EXPECT_EQ(motor->GetOffset(), 99.0);
    EXPECT_EQ(motor->GetScaling(), 4.0);
    EXPECT_EQ(motor->GetInverseScaling(), 0.25);
    EXPECT_EQ(motor->GetPositionIndex(), 11u);
    EXPECT_EQ(motor->GetColumn16(), 3.5);
    EXPECT_EQ(motor->GetTaskObjectId(), 0x02010011u);
    EXPECT_EQ(motor->GetLength(), family.length * (family.scaled ? 4.0 : 1.0));
    motor->SetTaskOrdinal(5);
    EXPECT_EQ(*table.LineIndex(handle), 5u);
    EXPECT_EQ(motor->GetTaskOrdinal(), 5u);

    // The record is gone: its setters refuse and change nothing.
    EXPECT_EQ(motor->SetPositionIndex(1), QB_DEV_INVALIDSTATE);
    EXPECT_EQ(motor->SetColumn16(9.0), QB_DEV_INVALIDSTATE);
    EXPECT_EQ(motor->GetPositionIndex(), 11u);
    EXPECT_EQ(motor->GetColumn16(), 3.5);
  }
}

TEST_F(RowAccessorTest, EachModuleReadsItsOwnRow) {
  std::unique_ptr<AnyModule> first = MakeModuleOfCode(2);
  std::unique_ptr<AnyModule> second = MakeModuleOfCode(257);
  std::unique_ptr<AnyModule> third = MakeModuleOfCode(1025);
  std::unique_ptr<AnyModule>* modules[] = {&first, &second, &third};
  for (uint32_t i = 0; i < 3; ++i) {
    ModuleConfigRecord* record = (*modules[i])->Motor()->GetConfigRecord();
    record->positionIndex = 100 + i;
    record->offset = 10.0 * i;
    record->driveObjectId = 0x03000100 + i;
  }
  ModuleRows rows{first->Motor(), second->Motor(), third->Motor()};
  rows.Bind();
  for (uint32_t i = 0; i < 3; ++i) {
    IMotorModule* motor = (*modules[i])->Motor();
    EXPECT_EQ(motor->GetGlobalNumber(), i + 1);
    EXPECT_EQ(motor->GetPositionIndex(), 100 + i);
    EXPECT_EQ(motor->GetOffset(), 10.0 * i);
    EXPECT_EQ(motor->GetDriveObjectId(), rows.table.DriveObjectId(rows.HandleOf(i)));
    EXPECT_EQ(*motor->GetDriveObjectId(), 0x03000100 + i);
  }
}

TEST_F(RowAccessorTest, NewerGenerationStartPositionMovesIntoColumn15) {
  ModuleObject<OnaModule<OnaModule_TypeInfo>> ona;
  std::unique_ptr<AnyModule> standard = MakeModuleOfCode(2);
  EXPECT_EQ(ona->GetColumn15(), 0.0f);
  ona->SetStartPosition(512.5f);
  EXPECT_EQ(ona->GetColumn15(), 512.5f);
  EXPECT_EQ(standard->Motor()->GetColumn15(), 0.0f);

  ModuleRows rows{ona.Motor(), standard->Motor()};
  rows.Bind();
  EXPECT_EQ(*rows.table.Pid3080221(rows.HandleOf(0)), 512.5f);
  EXPECT_EQ(*rows.table.Pid3080221(rows.HandleOf(1)), 0.0f);
  *rows.table.Pid3080221(rows.HandleOf(0)) = 40.0f;
  EXPECT_EQ(ona->GetColumn15(), 40.0f);
  *rows.table.Pid3080221(rows.HandleOf(1)) = 40.0f;
  EXPECT_EQ(standard->Motor()->GetColumn15(), 0.0f);
}

// A start-up retried after SAFEOP->PREOP hands out new rows: the module
// fills each with the values it was configured with (the record has long
// been freed) and its line index, and stays without a record.
TEST_F(RowAccessorTest, EveryNewRowGetsTheConfiguredValues) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(257);
  IMotorModule* motor = module->Motor();
  Configure(*motor->GetConfigRecord(), 1);

  auto first = std::make_unique<ModuleRows>(std::initializer_list<IMotorModule*>{motor});
  first->Bind();
  motor->SetTaskOrdinal(6);
  *first->table.Offset(first->HandleOf(0)) = 77.0;  // a row value, not configured
  // The same table built again, then a table of its own.
  first->Bind();
  EXPECT_EQ(motor->GetLink(kRowRecordKind), &first->HandleOf(0));
  EXPECT_EQ(motor->GetOffset(), 12.25);
  EXPECT_EQ(motor->GetTaskOrdinal(), 6u);

  ModuleRows second{motor};
  second.Bind();
  first.reset();
  ModuleHandle& handle = second.HandleOf(0);
  EXPECT_EQ(motor->GetLink(kRowRecordKind), &handle);
  EXPECT_EQ(*second.table.ContextId(handle), 0x1234);
  EXPECT_EQ(*second.table.PositionIndex(handle), 7u);
  EXPECT_EQ(*second.table.LineIndex(handle), 6u);
  EXPECT_EQ(*second.table.DriveObjectId(handle), 0x03000011u);
  EXPECT_EQ(*second.table.EncoderObjectId(handle), 0x03000012u);
  EXPECT_EQ(*second.table.LypTerminalObjectId(handle), 0x03000013u);
  EXPECT_EQ(*second.table.TaskObjectId(handle), 0x02010010u);
  EXPECT_EQ(*second.table.Pid308028B(handle), 1.5);
  EXPECT_EQ(*second.table.Offset(handle), 12.25);
  EXPECT_EQ(*second.table.Scaling(handle), 2.0);
  EXPECT_EQ(*second.table.InverseScaling(handle), 0.5);
  EXPECT_TRUE(second.table.ReadStatusWord(handle) & ModuleStatus::GroupStart);
  EXPECT_EQ(second.table.DataRecord(handle)->module, motor);
  EXPECT_EQ(motor->GetConfigRecord(), nullptr);
  EXPECT_EQ(motor->GetConfigRecordConst(), nullptr);
  EXPECT_EQ(motor->SetPositionIndex(1), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(motor->SetColumn16(1.0), QB_DEV_INVALIDSTATE);
}

// Bit 0x40 follows the flag byte at every kind 2, also when the row had it.
TEST_F(RowAccessorTest, FlagByteSetsOrClearsBit0x40) {
  for (uint8_t flag : {uint8_t(0), uint8_t(1), uint8_t(0x80)}) {
    SCOPED_TRACE(int(flag));
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
    module->Motor()->GetConfigRecord()->groupStartFlag = flag;
    ModuleRows rows{module->Motor()};
    rows.Bind();
    ModuleHandle& handle = rows.HandleOf(0);
    const bool expected = flag != 0;
    EXPECT_EQ((rows.table.ReadStatusWord(handle) & ModuleStatus::GroupStart) != 0, expected);

    rows.table.SetStatusBits(handle, ModuleStatus::GroupStart | ModuleStatus::DriveLinked);
    ASSERT_TRUE(module->Motor()->AttachRecord(kRowRecordKind, &handle));
    EXPECT_EQ((rows.table.ReadStatusWord(handle) & ModuleStatus::GroupStart) != 0, expected);
    // Only its own bit.
    EXPECT_TRUE(rows.table.ReadStatusWord(handle) & ModuleStatus::DriveLinked);
  }
}

// The vtn is the kind-49 value of the row's information record; the
// identity key takes it only when it is a valid vtn.
TEST_F(RowAccessorTest, VtnAndIdentityKey) {
  struct KeyCase {
    uint32_t code;
    const char* bytes;  // 8 bytes, or null for no value
    bool valid;
  };
  const KeyCase cases[] = {{2, "AB12cd34", true},  {5, "Zz09aA19", true}, {2, "AB-2cd34", false},
                           {5, "AB12cd3\0", false}, {2, nullptr, false},  {259, "00000000", true}};
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(c.code);
    ModuleRows rows{module->Motor()};
    rows.Bind();
    uint8_t value[8] = {};
    uint64_t expectedVtn = 0;
    if (c.bytes) {
      std::memcpy(value, c.bytes, 8);
      std::memcpy(&expectedVtn, value, 8);
      rows.table.DataRecord(rows.HandleOf(0))->data[kVtnDataKind] = value;
    }
    uint64_t vtn = 1;
    module->Motor()->GetVtn(&vtn);
    EXPECT_EQ(vtn, expectedVtn);
    uint64_t key[2] = {1, 1};
    module->Motor()->GetIdentityKey(key);
    EXPECT_EQ(key[0], c.valid ? expectedVtn : 0u);
    EXPECT_EQ(key[1], module->Motor()->GetIdentityTag());
    EXPECT_EQ(key[1], (c.code == 5 || c.code == 259) ? 2u : 1u);
    // Null outs are ignored.
    module->Motor()->GetVtn(nullptr);
    module->Motor()->GetIdentityKey(nullptr);
  }
}

// The registry finds a module by the key it answers.
TEST_F(RowAccessorTest, RegistryFindsTheModuleByItsIdentityKey) {
  std::unique_ptr<AnyModule> first = MakeModuleOfCode(2);
  std::unique_ptr<AnyModule> second = MakeModuleOfCode(5);
  ModuleRows rows{first->Motor(), second->Motor()};
  rows.Bind();
  uint8_t firstVtn[8] = {'K', 'Y', 'R', '0', '0', '0', '0', '1'};
  uint8_t secondVtn[8] = {'K', 'Y', 'R', '0', '0', '0', '0', '2'};
  rows.table.DataRecord(rows.HandleOf(0))->data[kVtnDataKind] = firstVtn;
  rows.table.DataRecord(rows.HandleOf(1))->data[kVtnDataKind] = secondVtn;
  uint64_t key[2] = {};
  second->Motor()->GetIdentityKey(key);
  EXPECT_EQ(rows.registry.FindModuleByIdentity(key), second->Motor());
  first->Motor()->GetIdentityKey(key);
  EXPECT_EQ(rows.registry.FindModuleByIdentity(key), first->Motor());
  key[1] = 2;
  EXPECT_EQ(rows.registry.FindModuleByIdentity(key), nullptr);
}

}  // namespace
}  // namespace moduletest
