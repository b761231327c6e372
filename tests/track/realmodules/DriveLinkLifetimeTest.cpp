// The drive records of the module position tables and the modules that hold
// them: the tables take every record back (the module's link and bit 0x8
// go) before the records go, a module that goes first lets go of its
// record, and parameter 160 never reads a record that is gone (ASan).
#include <gtest/gtest.h>

#include <memory>

#include "core/ObjectRegistry.h"
#include "modules/support/ModuleParents.h"
#include "modules/support/ModuleRowSupport.h"
#include "server/Runtime.h"
#include "track/ModulePositionTables.h"

namespace trackmodeltest {
namespace {

using namespace QbIoKyr;

class DriveLinkLifetime : public moduletest::ModuleTest {
 protected:
  static ModulePositionTables* MakeTables() {
    auto* tables = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
    tables->ResizeTaskRecords(1);
    return tables;
  }
  static QbResult ReadDriveState(IMotorModule* motor, uint32_t& state) {
    uint32_t size = sizeof state;
    void* data = &state;
    return static_cast<IComponentObject*>(static_cast<Core::QbCom::MotorModuleBase*>(motor))
        ->GetObjPara(160, size, data, 0);
  }
};

TEST_F(DriveLinkLifetime, TheTablesTakeTheirRecordsBackBeforeTheyGo) {
  for (uint32_t code : {2u, 16u, 257u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<moduletest::AnyModule> module = moduletest::MakeModuleOfCode(code);
    IMotorModule* motor = module->Motor();
    moduletest::ModuleRows rows{motor};
    rows.Bind();
    uint32_t unlinked = 0xFFFF;
    const QbResult unlinkedResult = ReadDriveState(motor, unlinked);

    ModulePositionTables* tables = MakeTables();
    ASSERT_EQ(tables->Initialize(&rows.registry), QB_OK);
    ASSERT_EQ(motor->GetLink(kDriveRecordKind), tables->DriveAt(0));
    EXPECT_EQ(tables->DriveAt(0)->Holder(), motor);
    rows.table.SetStatusBits(rows.HandleOf(0), ModuleStatus::DriveLinked);

    // A second start-up lays the records out anew: the old ones go back
    // first and the module gets its new one.
    ASSERT_EQ(tables->Initialize(&rows.registry), QB_OK);
    EXPECT_EQ(motor->GetLink(kDriveRecordKind), tables->DriveAt(0));
    EXPECT_EQ(rows.table.ReadStatusWord(rows.HandleOf(0)) & ModuleStatus::DriveLinked, 0u);

    rows.table.SetStatusBits(rows.HandleOf(0), ModuleStatus::DriveLinked);
    tables->Destroy(1);
    EXPECT_EQ(motor->GetLink(kDriveRecordKind), nullptr);
    EXPECT_EQ(motor->GetDrive(), nullptr);
    EXPECT_EQ(rows.table.ReadStatusWord(rows.HandleOf(0)) & ModuleStatus::DriveLinked, 0u);
    EXPECT_FALSE(motor->IsReady());
    // Parameter 160 answers as before any record, instead of reading the
    // freed one.
    uint32_t state = 0xFFFF;
    EXPECT_EQ(ReadDriveState(motor, state), unlinkedResult);
    EXPECT_EQ(state, unlinked);
  }
}

// A module lets go of its drive record at its PREOP->INIT, before it may go:
// the tables then take back nothing from it (its record knows no holder).
TEST_F(DriveLinkLifetime, AModuleLetsGoOfItsRecordAtPreopToInit) {
  constexpr uint32_t kPartId = 0x03040001;
  qbstandin::Runtime runtime;
  moduletest::ParentAtServer parent{runtime.server, kPartId, moduletest::ParentKind::Part};
  ObjectRegistry registry;
  KyrConfigBlock config;
  registry.config = &config;
  ModulePositionTables* tables = MakeTables();
  {
    std::unique_ptr<moduletest::AnyModule> module = moduletest::MakeModuleOfCode(2);
    IComponentObject* object = module->Object();
    object->SetParentId(kPartId);
    ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    registry.AddModule(module->Motor());
    ASSERT_EQ(tables->Initialize(&registry), QB_OK);
    ASSERT_EQ(tables->DriveAt(0)->Holder(), module->Motor());
    ASSERT_EQ(module->Motor()->GetLink(kDriveRecordKind), tables->DriveAt(0));
    tables->DriveAt(0)->Attach(module->Motor(), 0);
    ASSERT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(module->Motor()->GetLink(kDriveRecordKind), nullptr);
    EXPECT_EQ(tables->DriveAt(0)->Holder(), nullptr);
    EXPECT_EQ(tables->DriveAt(0)->Module(), nullptr);
    EXPECT_FALSE(tables->DriveAt(0)->IsLinked());
  }
  tables->Destroy(1);  // calls no module (ASan)
}

}  // namespace
}  // namespace trackmodeltest
