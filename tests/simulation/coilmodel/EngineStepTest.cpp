// The engine's step and its start-up values: the coils' load percent handed
// to the processing core's copy of kind 45, the cycle time read again once
// the tasks' one is known, and the module curves of unit parameter 0x47.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "common/FakeUnitAccess.h"
#include "core/KyrConfigBlock.h"
#include "core/ModuleDataRecord.h"
#include "core/ModuleDataStore.h"
#include "core/fakes/FakeMotorModule.h"
#include "qb/AllocationCounter.h"
#include "simulation/KyrSimulation.h"
#include "simulation/SimulationEngine.h"
#include "track/positiontables/TablesFixture.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using Core::Simulation::CoilLoadModel;
using Core::Simulation::KyrSimulation;
using Core::Simulation::SimulationEngine;
using drivetest::TablesFixture;

// A value store whose kind-45 region holds the given counts of entries, one
// fake module each.
class ValueStore {
 public:
  // Each fake keeps raw pointers into its own Module (record, slots, table), so everything is
  // filled in place after emplace_back and the Module is not copied or moved afterwards.
  explicit ValueStore(std::vector<uint16_t> kind45PerModule) {
    for (uint16_t count : kind45PerModule) {
      Module& m = modules_.emplace_back();
      m.entries.resize(count);
      for (DataDescriptorEntry& e : m.entries) e.kind = kSimulatedDataKind;
      m.table.objectIndex = 0xA000;
      m.table.ordinal = 1;
      m.table.entryCount = count;
      m.table.entries = m.entries.data();
      m.slots[1] = &m.table;
      // Taken after emplace_back, so the numbering starts at 1, not 0.
      m.fake.globalNumber = uint32_t(modules_.size());
      m.fake.moduleInfo = &m.record;
      m.fake.dictionary = m.slots;
      list_.PushBack(&m.fake);
    }
    // Both calls read the finished list, so they follow the loop; the regions are sized first and
    // then assigned to the modules.
    store.Size(list_, 64);
    store.Assign(list_);
  }
  // One byte per coil in module order, the same index as the engine's loadPercent: with {15, 45},
  // byte 14 is the last coil of the first module and byte 15 the first of the second.
  uint8_t* Kind45() { return store.GetKindBase(kSimulatedDataKind); }

  ModuleDataStore store;

 private:
  struct Module {
    coretest::FakeMotorModule fake;
    ModuleDataRecord record{};
    std::vector<DataDescriptorEntry> entries;
    DataDescriptorTable table{};
    DataDescriptorTable* slots[kDictionarySlotCount] = {};
  };
  // A deque, because list_ and the fakes hold addresses of its elements: growing at the end leaves
  // those valid, where a vector would move the elements.
  std::deque<Module> modules_;
  SdkVector<IMotorModule*> list_;
};

// The pointer stays public and changeable so that a test can take the value store away between two
// cycles.
class StoreAccess final : public commontest::FakeUnitAccess {
 public:
  explicit StoreAccess(ModuleDataStore* s) : store(s) {}
  ModuleDataStore* GetModuleDataStore() override { return store; }
  ModuleDataStore* store;
};

// Two modules (15 and 45 coils) under the engine of a simulation object of
// its own, with the processing unit's access answering the value store.
class EngineStepTest : public ::testing::Test {
 protected:
  // Config and access must be in the registry before the set-up calls, and the tables need their
  // current pattern and links before the simulation is set up over them. The value store may be of
  // a size that does not match the coils; the mismatch test passes one on purpose.
  void SetUpEngine(ModuleDataStore* values) {
    access = std::make_unique<StoreAccess>(values);
    fixture.registry.config = &config;
    fixture.registry.access = access.get();
    ASSERT_EQ(fixture.Initialize(), QB_OK);
    fixture.tables->SetCoilCurrentPattern(drivetest::SharedPattern(0));
    fixture.LinkAll();
    simulation->Setup(&fixture.registry);
    engine = static_cast<KyrSimulation*>(simulation->GetComponentObject())->Engine();
    ASSERT_NE(engine, nullptr);
  }
  // The coil model's cycle frequency is static, so a value set by one test would otherwise still
  // be there for the next one in the same process.
  void TearDown() override { CoilLoadModel::InitialiseDefaults(); }

  TablesFixture fixture{{{}, {.coils = 45}}};
  KyrConfigBlock config;
  std::unique_ptr<StoreAccess> access;
  // Declared after fixture and config, so it is destroyed before them: on its way out the
  // simulation clears its references in the registry, which must still exist then.
  SharedPtr<KyrSimulationInterface> simulation = KyrSimulation::CreateOwned();
  // Borrowed from the simulation object; not to be released here.
  SimulationEngine* engine = nullptr;
};

TEST_F(EngineStepTest, TheCycleHandsEveryCoilsLoadPercentToKind45WithoutAllocating) {
  ValueStore values({15, 45});
  SetUpEngine(&values.store);
  SimulatedModuleIo& store = engine->Store();
  ASSERT_EQ(store.CoilCount(), 60u);
  EXPECT_TRUE(engine->FirstCycle());
  // Values 1 to 60 are distinct and non-zero, so a shifted, swapped or missing byte shows up in
  // the comparison below.
  for (uint32_t c = 0; c < 60; ++c) store.loadPercent[c] = uint8_t(c + 1);
  // Opened only after the set-up, so that just the cycle's own allocations count.
  qbstandin::AllocationScope scope;
  simulation->Cycle();
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_FALSE(engine->FirstCycle());
  for (uint32_t c = 0; c < 60; ++c) EXPECT_EQ(values.Kind45()[c], c + 1) << c;
  // The next step copies the values as they are then.
  store.loadPercent[59] = 255;
  // 255 is the largest value a byte holds; it arrives unchanged, so the copy does not clip at 100
  // percent.
  simulation->Cycle();
  EXPECT_EQ(values.Kind45()[59], 255);
  EXPECT_EQ(engine->DataCopy().length, 60u);
}

TEST_F(EngineStepTest, AValueStoreOfAnotherSizeOrNoneGetsNothing) {
  // A region of the wrong size is refused as a whole: the first 30 coils would fit, yet they are
  // not copied either.
  ValueStore values({15, 15});  // 30 entries for 60 coils
  SetUpEngine(&values.store);
  // Non-zero, so that even a partial copy would stand out against the zeros expected below.
  for (uint32_t c = 0; c < 60; ++c) engine->Store().loadPercent[c] = 7;
  simulation->Cycle();
  for (uint32_t c = 0; c < 30; ++c) EXPECT_EQ(values.Kind45()[c], 0) << c;
  access->store = nullptr;
  simulation->Cycle();  // no store: nothing to copy into, nothing read
  // The first-cycle flag is down although neither step copied anything, so it does not depend on a
  // matching value store.
  EXPECT_FALSE(engine->FirstCycle());
}

TEST_F(EngineStepTest, TheCycleTimeIsReadAgainAfterTheTasksOneIsWritten) {
  ValueStore values({15, 45});
  SetUpEngine(&values.store);
  // The config has no cycle time set by the test yet, so these are the values its default leads
  // to.
  EXPECT_EQ(engine->Store().period, 40u);
  EXPECT_DOUBLE_EQ(CoilLoadModel::CycleFrequency(), 4000.0);
  config.SetCycleTime(500);
  // Called through the registry's pointer, which Setup left there. Writing the config alone is not
  // what the test relies on; this call takes the new time over. For 500 the frequency is 1,000,000
  // / 500 = 2000, and the period halves along with it, from 40 to 20.
  fixture.registry.engine->RefreshCycleTime();
  EXPECT_EQ(engine->Store().period, 20u);
  EXPECT_DOUBLE_EQ(CoilLoadModel::CycleFrequency(), 2000.0);
}

// Mode, type code and plate type together decide whether a curve is expected: type 2 has one with
// plate 0 but none with plate 1.
struct CurveCase {
  const char* name;
  uint32_t mode;      // unit parameter 0x47
  uint32_t typeCode;  // of both modules
  uint32_t plateType;
  bool curve;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class EngineModuleCurves : public ::testing::TestWithParam<CurveCase> {};

TEST_P(EngineModuleCurves, AreGivenWhileTheModeIsBelowTwoAndTheTypeHasOne) {
  const CurveCase& c = GetParam();
  TablesFixture fixture({{.typeCode = c.typeCode}, {.typeCode = c.typeCode, .coils = 45}});
  KyrConfigBlock config;
  config.CorrectionCurveMode = c.mode;
  config.MagnetPlateType = c.plateType;
  fixture.registry.config = &config;
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  fixture.tables->SetCoilCurrentPattern(drivetest::SharedPattern(0));
  fixture.LinkAll();
  SharedPtr<KyrSimulationInterface> simulation = KyrSimulation::CreateOwned();
  simulation->Setup(&fixture.registry);
  SimulationEngine* engine = static_cast<KyrSimulation*>(simulation->GetComponentObject())->Engine();
  for (uint32_t i = 0; i < 2; ++i) {
    ModuleSimRecord* record = engine->Store().ModuleIoRecord(i);
    // The record exists in every case; a missing curve shows only as a null moduleCurve inside it.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->moduleCurve.Get() != nullptr, c.curve) << i;
  }
  // A second set-up with the curves switched off leaves none behind.
  config.CorrectionCurveMode = 2;
  simulation->Setup(&fixture.registry);
  // For the cases that had a curve this proves that a repeated set-up clears the old pointer and
  // does not just skip the assignment.
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(engine->Store().ModuleIoRecord(i)->moduleCurve.Get(), nullptr) << i;
  CoilLoadModel::InitialiseDefaults();
}

// Modes 1 and 2 sit on either side of the limit. The last two cases stay at mode 1, so only the
// type code or the plate type can be the reason for the missing curve.
INSTANTIATE_TEST_SUITE_P(Table, EngineModuleCurves,
                         ::testing::Values(CurveCase{"Mode0Straight", 0, 2, 0, true},
                                           CurveCase{"Mode1Straight", 1, 2, 0, true},
                                           CurveCase{"Mode1Curve", 1, 4, 2, true},
                                           CurveCase{"Mode2", 2, 2, 0, false},
                                           CurveCase{"Mode3", 3, 2, 0, false},
                                           CurveCase{"TypeWithoutCurve", 1, 7, 0, false},
                                           CurveCase{"PlateWithoutCurve", 1, 2, 1, false}),
                         [](const ::testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
