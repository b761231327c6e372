// The Ona drive system's set-up over a registry with a module table: the
// registry back-pointer, the refusals, line records, queues by each module's
// mover-list capacity, drive records handed to the modules, the legacy
// module starts, the range messages; and the part reset of the module pass.
#include <gtest/gtest.h>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "framework/object/ObjectMemory.h"
#include "ona/OnaCommutation.h"
#include "qb/QbOsSysControl.h"
#include "signals/drive/DriveFixtures.h"

namespace {

using namespace QbIoKyr;
using drivetest::DriveFixtureModule;

class DriveSystemInitialize : public ::testing::Test {
 protected:
  static constexpr uint32_t kModules = 3;

  void SetUp() override {
    registry.config = &config;
    registry.SetLogger(&logger);
    // Modules 0 and 2 on task 11, module 1 on task 22.
    const uint32_t tasks[kModules] = {11, 22, 11};
    const uint32_t capacities[kModules] = {2, 3, 1};
    for (uint32_t k = 0; k < kModules; ++k) {
      modules[k].typeCode = 1025;
      modules[k].taskObjectId = tasks[k];
      modules[k].capacity = capacities[k];
      registry.AddModule(&modules[k]);
    }
  }
  void TearDown() override { registry.SetLogger(nullptr); }

  // The module table over the registry, its rows' columns 8 and 17 set.
  void BuildTable() {
    table.Initialize(&registry);
    for (uint32_t row = 0; row < table.RowCount(); ++row) {
      *table.PositionIndex(*table.Handle(row)) = row;
      *table.Offset(*table.Handle(row)) = 1.5;
    }
  }

  std::vector<const coretest::Report*> Debug() const {
    std::vector<const coretest::Report*> found;
    for (const coretest::Report& r : logger.reports)
      if (r.id == 15000) found.push_back(&r);
    return found;
  }

  KyrConfigBlock config;
  coretest::CapturingLogger logger;
  ObjectRegistry registry;
  ModuleTable table;
  DriveFixtureModule modules[kModules];
};

TEST_F(DriveSystemInitialize, RefusesWithoutRegistryOrInitialisedModuleTable) {
  OnaCommutation drive;
  EXPECT_EQ(drive.Initialize(nullptr), QB_E_POINTER);
  // Without a table the object is entered all the same, and nothing is handed out.
  EXPECT_EQ(drive.Initialize(&registry), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(registry.commutation, &drive);
  EXPECT_EQ(modules[0].attachCalls, 0u);
  ModuleTable uninitialised;
  registry.moduleTable = &uninitialised;
  EXPECT_EQ(drive.Initialize(&registry), QB_DEV_INVALIDSTATE);
  registry.moduleTable = nullptr;
}

TEST_F(DriveSystemInitialize, HandsEveryModuleItsRecordAndQueueAndReportsTheRange) {
  BuildTable();
  // Three lines for two line groups: a line of movers only still counts.
  for (int i = 0; i < 3; ++i) registry.lines.PushBack(nullptr);
  OnaCommutation drive;
  ASSERT_EQ(drive.Initialize(&registry), QB_OK);
  EXPECT_EQ(registry.commutation, &drive);
  EXPECT_EQ(registry.commutationLegacy, nullptr);
  EXPECT_EQ(drive.LineCount(), 3u);
  ASSERT_EQ(drive.DriveRecordCount(), kModules);
  for (uint32_t k = 0; k < kModules; ++k) {
    SCOPED_TRACE(k);
    OnaModuleDrive* record = drive.DriveRecord(k);
    EXPECT_EQ(modules[k].attachedKind, kDriveRecordKind);
    EXPECT_EQ(modules[k].attachedRecord, record);
    EXPECT_EQ(record->Module(), &modules[k]);
    EXPECT_EQ(record->ModuleIndex(), k);
    EXPECT_EQ(record->Owner(), &drive);
    // The line group is the task ordinal of the module's row.
    EXPECT_EQ(record->TaskOrdinal(), table.Handle(k)->taskOrdinal);
    ModuleRequestQueue* queue = drive.GetRequestQueue(static_cast<uint16_t>(k));
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->capacity, modules[k].capacity);
    EXPECT_EQ(queue->Held(), 0u);
  }
  // Each module was asked for its capacity once.
  for (const DriveFixtureModule& module : modules) EXPECT_EQ(module.capacityAsks, 1u);
  EXPECT_EQ(drive.DriveRecord(1)->TaskOrdinal(), 1u);
  EXPECT_EQ(drive.DriveRecord(2)->TaskOrdinal(), 0u);

  const auto debug = Debug();
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0]->texts[0], "Ona Commutation Begin = ");
  EXPECT_DOUBLE_EQ(debug[0]->numbers[0], drive.Tables().RangeBegin());
  EXPECT_EQ(debug[1]->texts[0], "Ona Commutation End = ");
  EXPECT_DOUBLE_EQ(debug[1]->numbers[0], drive.Tables().RangeEnd());
  // The default record: 6 coil groups, 4 phases, 48 mm pitch.
  EXPECT_FLOAT_EQ(drive.Tables().RangeBegin(), -275.0f);
  EXPECT_FLOAT_EQ(drive.Tables().RangeEnd(), 445.0f);
}

TEST_F(DriveSystemInitialize, ARepeatedSetUpKeepsTheRecordsWhereTheyAre) {
  BuildTable();
  OnaCommutation drive;
  ASSERT_EQ(drive.Initialize(&registry), QB_OK);
  OnaModuleDrive* first = drive.DriveRecord(0);
  ASSERT_EQ(drive.Initialize(&registry), QB_OK);
  EXPECT_EQ(drive.DriveRecord(0), first);
  EXPECT_EQ(modules[0].attachedRecord, first);
  EXPECT_NE(drive.GetRequestQueue(2), nullptr);
}

TEST_F(DriveSystemInitialize, AQueueBlockThatCannotBeHadFailsTheStep) {
  BuildTable();
  OnaCommutation drive;
  QbStandInFailAllocationsAfter(0);
  const QbResult r = drive.Initialize(&registry);
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  for (uint16_t k = 0; k < kModules; ++k) EXPECT_EQ(drive.GetRequestQueue(k), nullptr);
  EXPECT_TRUE(Debug().empty());
}

TEST_F(DriveSystemInitialize, AnUnusablePitchFailsTheStep) {
  BuildTable();
  config.Commutation.Setting5 = 0.5f;
  OnaCommutation drive;
  EXPECT_EQ(drive.Initialize(&registry), QB_DEV_INVALIDVALUE);
  EXPECT_TRUE(Debug().empty());
}

TEST_F(DriveSystemInitialize, TheLegacyTwinWritesTheModuleStartsAndItsOwnBackPointer) {
  BuildTable();
  config.LegacyCommutationValue1 = 48.0f;  // module spacing
  config.LegacyCommutationValue2 = 5.0f;   // start offset
  OnaCommutationLegacy drive;
  ASSERT_EQ(drive.Initialize(&registry), QB_OK);
  EXPECT_EQ(registry.commutationLegacy, &drive);
  EXPECT_EQ(registry.commutation, nullptr);
  for (uint32_t row = 0; row < kModules; ++row)
    EXPECT_FLOAT_EQ(*table.Pid3080221(*table.Handle(row)), row * 48.0f + 5.0f + 1.5f) << row;
  EXPECT_FLOAT_EQ(drive.Tables().RangeBegin(), -102.0f);
  EXPECT_FLOAT_EQ(drive.Tables().RangeEnd(), 582.0f);
}

TEST(DriveSystemMade, ByItsCreatorsAndDestroyedOutOfTheRegistry) {
  ObjectRegistry registry;
  for (bool legacy : {false, true}) {
    OnaDriveSystemInterface* made = legacy ? OnaCommutation::CreateLegacy() : OnaCommutation::Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Initialize(&registry), QB_DEV_INVALIDSTATE);
    EXPECT_TRUE(legacy ? registry.commutationLegacy != nullptr : registry.commutation != nullptr);
    made->Destroy(kDestroyFreesMemory);
    EXPECT_EQ(registry.commutation, nullptr);
    EXPECT_EQ(registry.commutationLegacy, nullptr);
  }
}

}  // namespace
