// Once started, the I/O processing unit's cycle allocates nothing: in
// hardware mode with its modules running and the module data provider
// reading, and in simulation.
#include <gtest/gtest.h>

#include "IoUnitPlant.h"
#include "core/provider/ProviderFixture.h"
#include "framework/ethercat/QuietAds.h"
#include "qb/AllocationCounter.h"

namespace iounittest {
namespace {

constexpr uint32_t kCycles = 10000;
constexpr uint32_t kDrive = 0x03000011;
constexpr uint32_t kEncoder = 0x03000012;

// The master's objects stand for the devices and terminals; the task's ADS
// access is one that serves without allocating.
class AllocationTest : public IoUnitPlant {
 protected:
  AllocationTest() : ads(100000) {}

  void SetUp() override {
    ASSERT_TRUE(master.AddDevice({kDeviceA, "Coupler A", kNetIdA}));
    ASSERT_TRUE(master.AddTerminal({kDrive, "Drive 1", kDeviceA, 1001}));
    ASSERT_TRUE(master.AddTerminal({kEncoder, "Encoder 1", kDeviceA, 1002}));
    task->SetAdsInterface(&ads);
    ads.SetModuleAddresses(kNetIdA, {1001, 1002});
    ads.SetDetectionStatus(kNetIdA, {1});
    ads.SetModuleInfo(kNetIdA, 0, 0, {1, 2, 3, 4}, 0);
    ads.SetModuleInfo(kNetIdA, 1, 0, {1, 2, 3, 5}, 0);
    // The module's terminal lists one object, which answers two values.
    ads.SetContent(kNetIdA, 0x00010000, providertest::AnswerBytes().Put<uint16_t>(1).Put<uint16_t>(0x8000).bytes);
    ads.SetContent(kNetIdA, 0x80000100,
                   providertest::AnswerBytes().Put<uint16_t>(2).Put<uint8_t>(4).Put<uint8_t>(5).bytes);
    // Both values sit behind the answer's two-byte count: 4 at byte 2 for slot 15, 5 at byte 3 for
    // slot 16. Kind 8 is also among the requests that are repeated, so reading goes on during the
    // counted cycles.
    dictionary.Add(8, 0x8000, {providertest::Entry(CoeValueType::U8, CoeValueType::U8, 1, 15, 2),
                               providertest::Entry(CoeValueType::U8, CoeValueType::U8, 2, 16, 3)});
    ranges.PushBack(MakeProcessingRange(0, 0));
  }

  // The units hold the ADS access, which goes with the test.
  void TearDown() override { world.ReleaseUnits(); }

  Core::IoProcessingUnit* StartedUnit() {
    Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
    PlantModule& m = world.MakeModule("Module 1", 2);
    m.driveId = kDrive;
    m.encoderId = kEncoder;
    m.netId = kNetIdA;
    m.port = 1001;
    m.dictionary = dictionary.Slots();
    slots.Give(m.record, 15);
    slots.Give(m.record, 16);
    m.AddSource(kSourceNeedsDataPointers, {{kDrive, 0, 0, 8}}, "Drive group");
    unit->AddModule(&m);
    module = &m;
    // EXPECT, since gtest's ASSERT macros need a void function; a failed move is recorded and the
    // test runs on.
    EXPECT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
    EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
    return unit;
  }

  uint64_t AllocationsOver(Core::IoProcessingUnit* unit, uint32_t cycles) {
    qbstandin::AllocationScope scope;
    for (uint32_t i = 0; i < cycles; ++i) {
      unit->CycleInput(0, &ranges);
      if (unit->AreModulesReady()) unit->CycleOutput(0, &ranges);
    }
    return scope.Count();
  }

  // Destroyed before the base fixture's world, so the units have to be released in TearDown and
  // not by the world's destructor.
  ecattest::QuietAds ads;
  providertest::TestDictionary dictionary;
  providertest::ValueSlots slots;
  PlantModule* module = nullptr;
};

TEST_F(AllocationTest, HardwareModeRunsWithoutAllocating) {
  Core::IoProcessingUnit* unit = StartedUnit();
  ASSERT_TRUE(CycleUntil([&] { return unit->AreModulesReady(); }));
  EXPECT_EQ(AllocationsOver(unit, kCycles), 0u);
  EXPECT_EQ(module->sensorSteps, kCycles);
  EXPECT_EQ(module->dataReceived, 1u);
  EXPECT_EQ(providertest::ValueAt<uint8_t>(static_cast<uint8_t*>(module->record.data[15])), 4);
  EXPECT_FALSE(ads.Overflowed());
  EXPECT_TRUE(slots.GuardsIntact());
}

TEST_F(AllocationTest, SimulationRunsWithoutAllocating) {
  world.config.OperationMode = 2;
  ModuleTable table;
  world.MakeModule("Row module", 2);
  world.registry.AddModule(world.modules.back().get());
  table.Initialize(&world.registry);
  Core::IoProcessingUnit* unit = StartedUnit();
  // No wait comes first: in simulation the very first cycle must step the module, or the counts
  // below fall short of kCycles.
  EXPECT_EQ(AllocationsOver(unit, kCycles), 0u);
  EXPECT_EQ(module->simulationSteps, kCycles);
  EXPECT_EQ(module->sensorSteps, kCycles);
  EXPECT_TRUE(unit->RangesMarked());
}

TEST_F(AllocationTest, TheStartUpWaitAllocatesNothingWhileItReports) {
  master.SetDeviceState(kDeviceA, 0);
  world.config.StartupReportCycles = 10;
  Core::IoProcessingUnit* unit = StartedUnit();
  CountingLogger counting;
  // Swapped in after the start-up: the world's logger keeps every report in a vector and would
  // allocate inside the count.
  unit->SetLogger(&counting);
  EXPECT_EQ(AllocationsOver(unit, 1000), 0u);
  // One report in every 11 calls: 1000 / 11 gives 90, the last at call 990, and the ten calls left
  // over report nothing.
  EXPECT_EQ(counting.counts[5009], 1000u / 11);
  master.SetDeviceState(kDeviceA, QB_IODEVICE_STATE_OP);
  EXPECT_EQ(AllocationsOver(unit, 100), 0u);
  EXPECT_EQ(counting.counts[18], 1u);
  EXPECT_TRUE(unit->AreModulesReady());
}

}  // namespace
}  // namespace iounittest
