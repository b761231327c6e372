// AttachRecord (operation 25) and GetLink (24) by kind and family: the drive
// record (kind 1), the row (kind 2), the LYP module record (kind 3, codes 16
// and 17 only), each let go of by a null record; every other kind is
// refused and leaves the module as it was. A module never keeps a row, a
// drive record or an LYP record past its owner.
#include <gtest/gtest.h>

#include "modules/LypModuleRecord.h"
#include "modules/support/ModuleRowSupport.h"

namespace moduletest {
namespace {

enum class DriveKind { Module, Ona };

struct AttachCase {
  uint32_t code;
  DriveKind drive;
  bool lyp;
};

const AttachCase kCases[] = {{2, DriveKind::Module, false},    {16, DriveKind::Module, true},
                             {17, DriveKind::Module, true},    {18, DriveKind::Module, false},
                             {257, DriveKind::Module, false},  {513, DriveKind::Module, false},
                             {514, DriveKind::Module, false},  {1025, DriveKind::Ona, false},
                             {1026, DriveKind::Ona, false}};

using AttachRecordTest = ModuleTest;

TEST_F(AttachRecordTest, KindsOneToFourPerFamily) {
  for (const AttachCase& c : kCases) {
    SCOPED_TRACE(c.code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(c.code);
    IMotorModule* motor = module->Motor();
    ModuleRows rows{motor};
    rows.table.Initialize(&rows.registry);  // binds the row through kind 2
    ModuleHandle& handle = rows.HandleOf(0);
    ASSERT_EQ(motor->GetLink(kRowRecordKind), &handle);

    // Null records of unknown kinds: refused, nothing kept, the row stays.
    for (uint32_t kind : {0u, 4u}) EXPECT_FALSE(motor->AttachRecord(kind, nullptr)) << kind;
    EXPECT_EQ(motor->GetLink(kDriveRecordKind), nullptr);
    EXPECT_EQ(motor->GetDrive(), nullptr);
    EXPECT_EQ(motor->GetLink(kLypRecordKind), nullptr);
    EXPECT_EQ(motor->GetLink(kRowRecordKind), &handle);

    // Kind 1: the drive record of the family.
    ModuleDrive moduleDrive(nullptr, nullptr, nullptr, 0, 1.0f);
    OnaModuleDrive onaDrive(nullptr, 0);
    void* drive = c.drive == DriveKind::Module ? static_cast<void*>(&moduleDrive) : static_cast<void*>(&onaDrive);
    EXPECT_TRUE(motor->AttachRecord(kDriveRecordKind, drive));
    EXPECT_EQ(motor->GetLink(kDriveRecordKind), drive);
    EXPECT_EQ(motor->GetDrive(), c.drive == DriveKind::Module ? &moduleDrive : nullptr);

    // Kind 3: the LYP module record, which gets the module written into it.
    LypModuleInternal lyp;
    EXPECT_EQ(motor->AttachRecord(kLypRecordKind, &lyp), c.lyp);
    EXPECT_EQ(motor->GetLink(kLypRecordKind), c.lyp ? &lyp : nullptr);
    EXPECT_EQ(lyp.module, c.lyp ? motor : nullptr);

    // Kind 4 and 0: nothing.
    int other = 0;
    EXPECT_FALSE(motor->AttachRecord(4, &other));
    EXPECT_FALSE(motor->AttachRecord(0, &other));
    for (uint32_t kind : {0u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(motor->GetLink(kind), nullptr) << kind;

    // What was kept stays through the refusals.
    EXPECT_EQ(motor->GetLink(kDriveRecordKind), drive);
    EXPECT_EQ(motor->GetLink(kRowRecordKind), &handle);

    // Null of kinds 1 to 3: each record held is let go of, bit 0x8 with the
    // drive record; the row last.
    rows.table.SetStatusBits(handle, ModuleStatus::DriveLinked);
    EXPECT_TRUE(motor->AttachRecord(kDriveRecordKind, nullptr));
    EXPECT_EQ(motor->GetLink(kDriveRecordKind), nullptr);
    EXPECT_EQ(motor->GetDrive(), nullptr);
    EXPECT_EQ(rows.table.ReadStatusWord(handle) & ModuleStatus::DriveLinked, 0u);
    EXPECT_EQ(motor->AttachRecord(kLypRecordKind, nullptr), c.lyp);
    EXPECT_EQ(motor->GetLink(kLypRecordKind), nullptr);
    EXPECT_TRUE(motor->AttachRecord(kRowRecordKind, nullptr));
    EXPECT_EQ(motor->GetLink(kRowRecordKind), nullptr);
    EXPECT_EQ(motor->GetGlobalNumber(), 0u);
  }
}

// A module that outlives its table: the table lets the module go when it
// is emptied and when it goes, and the module answers from its configured
// values until a new table binds it. Before, the module kept the freed row
// and the next table's start-up read it (ASan).
TEST_F(AttachRecordTest, AModuleOutlivesItsTableAndIsBoundAnew) {
  for (uint32_t code : {2u, 16u, 257u, 1025u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IMotorModule* motor = module->Motor();
    motor->GetConfigRecord()->positionIndex = 4;
    motor->GetConfigRecord()->taskObjectId = 0x7101;
    {
      auto first = std::make_unique<ModuleRows>(std::initializer_list<IMotorModule*>{motor});
      first->Bind();
      ASSERT_EQ(motor->GetLink(kRowRecordKind), &first->HandleOf(0));
      EXPECT_EQ(motor->GetGlobalNumber(), 1u);
      *first->table.PositionIndex(first->HandleOf(0)) = 9;
      EXPECT_EQ(motor->GetPositionIndex(), 9u);
    }
    EXPECT_EQ(motor->GetLink(kRowRecordKind), nullptr);
    EXPECT_EQ(motor->GetGlobalNumber(), 0u);
    EXPECT_EQ(motor->GetPositionIndex(), 4u);
    EXPECT_EQ(motor->GetTaskObjectId(), 0x7101u);

    ModuleRows second{motor};
    second.Bind();
    EXPECT_EQ(motor->GetLink(kRowRecordKind), &second.HandleOf(0));
    EXPECT_EQ(second.table.TaskList().Size(), 1u);
    EXPECT_EQ(second.table.TaskList()[0], 0x7101u);
    EXPECT_EQ(motor->GetPositionIndex(), 4u);

    // Emptied (the unit's PREOP->INIT): let go as well.
    second.table.Release();
    EXPECT_EQ(motor->GetLink(kRowRecordKind), nullptr);
    EXPECT_EQ(second.table.RowCount(), 0u);
    second.Bind();
    EXPECT_EQ(motor->GetLink(kRowRecordKind), &second.HandleOf(0));
  }
}

// A module that goes before its table: the table no longer calls it.
TEST_F(AttachRecordTest, ATableOutlivesItsModule) {
  ModuleRows rows;
  {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
    rows.registry.AddModule(module->Motor());
    rows.Bind();
    EXPECT_EQ(rows.table.BoundModule(0), module->Motor());
  }
  EXPECT_EQ(rows.table.BoundModule(0), nullptr);
  rows.table.Release();  // would call the destroyed module (ASan)
  EXPECT_EQ(rows.table.RowCount(), 0u);
}

// A handle that names no row of its table is refused; the module keeps its
// record and answers from it.
TEST_F(AttachRecordTest, AHandleWithoutARowIsRefused) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  IMotorModule* motor = module->Motor();
  motor->GetConfigRecord()->positionIndex = 4;
  ModuleHandle noTable{nullptr, 0, 0};
  EXPECT_FALSE(motor->AttachRecord(kRowRecordKind, &noTable));
  ModuleTable empty;
  ModuleHandle pastTheEnd{&empty, 0, 0};
  EXPECT_FALSE(motor->AttachRecord(kRowRecordKind, &pastTheEnd));
  EXPECT_NE(motor->GetConfigRecord(), nullptr);
  EXPECT_EQ(motor->GetLink(kRowRecordKind), nullptr);
  EXPECT_EQ(motor->GetPositionIndex(), 4u);
  EXPECT_EQ(motor->GetGlobalNumber(), 0u);
}

// The second of two attachments of a kind replaces the first.
TEST_F(AttachRecordTest, ALaterRecordReplacesTheHeldOne) {
  // The records outlive the module, as their owners' do.
  ModuleDrive first(nullptr, nullptr, nullptr, 0, 1.0f);
  ModuleDrive second(nullptr, nullptr, nullptr, 1, 1.0f);
  ModuleObject<StandardModule<MT0016_TypeInfo>> module;
  EXPECT_TRUE(module->AttachRecord(kDriveRecordKind, &first));
  EXPECT_TRUE(module->AttachRecord(kDriveRecordKind, &second));
  EXPECT_EQ(module->GetDrive(), &second);
  LypModuleInternal a;
  LypModuleInternal b;
  EXPECT_TRUE(module->AttachRecord(kLypRecordKind, &a));
  EXPECT_TRUE(module->AttachRecord(kLypRecordKind, &b));
  EXPECT_EQ(module->GetLink(kLypRecordKind), &b);
  EXPECT_EQ(module->LypModule(), &b);
  EXPECT_EQ(b.module, module.Motor());
}

}  // namespace
}  // namespace moduletest
