// The module position tables' records, queues and the hardware pass: what
// every module is handed, the clearing of a line's queues, the drive
// commands and coil set values of the pass, modules without a queue or not
// linked yet, the curve selections and a long run without allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "qb/AllocationCounter.h"
#include "track/positiontables/TablesFixture.h"

namespace drivetest {
namespace {

bool InBlock(const Arena& arena, const void* p) {
  const auto* base = static_cast<const uint8_t*>(arena.Base());
  const auto* at = static_cast<const uint8_t*>(p);
  return at >= base && at < base + arena.Capacity();
}

TEST(PositionTablesRecords, EveryModuleIsHandedItsRecordSignQueueAndMonitor) {
  struct Case {
    uint32_t typeCode, coils, capacity;
    float sign;
  };
  const Case cases[] = {{2, 15, 8, 1.0f},   {12, 14, 8, 1.0f},  {16, 15, 8, 1.0f},   {257, 15, 8, -1.0f},
                        {258, 15, 8, -1.0f}, {260, 15, 8, -1.0f}, {513, 45, 16, -1.0f}, {514, 45, 16, -1.0f},
                        {18, 15, 8, 1.0f}};
  std::vector<ModuleSetup> setups;
  for (uint32_t i = 0; i < std::size(cases); ++i) setups.push_back({cases[i].typeCode, cases[i].coils, cases[i].capacity, i % 3});
  TablesFixture fixture(setups);
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  EXPECT_EQ(fixture.registry.positionTables, fixture.tables);
  ASSERT_EQ(fixture.tables->ModuleCount(), std::size(cases));
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].typeCode);
    ModuleDrive* drive = fixture.tables->DriveAt(i);
    DriveFixtureModule& module = fixture.modules[i];
    EXPECT_EQ(module.attachCalls, 1u);
    EXPECT_EQ(module.attachedKind, 1u);
    EXPECT_EQ(module.attachedRecord, drive);
    EXPECT_EQ(drive->Sign(), cases[i].sign);
    EXPECT_EQ(drive->ModuleIndex(), i);
    EXPECT_EQ(drive->Owner(), static_cast<ModuleDriveOwner*>(fixture.tables));
    EXPECT_EQ(drive->TaskOrdinal(), i % 3);
    EXPECT_EQ(drive->GetDriveRecord(), fixture.tables->DriveRecordAt(i));
    EXPECT_EQ(drive->GetDriveRecord()->statusWord, nullptr);
    EXPECT_FALSE(drive->IsLinked());
    // Sized now, in the configuration context, not when the module attaches.
    EXPECT_EQ(drive->Monitor().ChannelCount(), cases[i].coils);
    ModuleRequestQueue* queue = fixture.tables->QueueAt(i);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(drive->Queue(), queue);
    EXPECT_EQ(queue->capacity, cases[i].capacity);
    EXPECT_EQ(queue->count.load(), 0u);
    // Records, drive records and queues share one block.
    for (const void* p : {static_cast<const void*>(drive), static_cast<const void*>(drive->GetDriveRecord()),
                          static_cast<const void*>(queue), static_cast<const void*>(queue->entries)})
      EXPECT_TRUE(InBlock(fixture.tables->RequestArena(), p));
  }
  EXPECT_EQ(fixture.tables->DriveAt(uint32_t(std::size(cases))), nullptr);
  EXPECT_EQ(fixture.tables->QueueAt(uint32_t(std::size(cases))), nullptr);

  // A later start-up takes the old records back (a null attach) before they
  // go, then makes new records and hands them out again.
  ASSERT_EQ(fixture.tables->Initialize(&fixture.registry), QB_OK);
  EXPECT_EQ(fixture.modules[0].attachCalls, 3u);
  EXPECT_EQ(fixture.modules[0].attachedRecord, fixture.tables->DriveAt(0));
}

TEST(PositionTablesRecords, WithoutARegistryNothingIsMade) {
  TablesFixture fixture(std::vector<ModuleSetup>(1));
  EXPECT_EQ(fixture.tables->Initialize(nullptr), QB_E_POINTER);
  EXPECT_EQ(fixture.tables->ModuleCount(), 0u);
  EXPECT_EQ(fixture.modules[0].attachCalls, 0u);
}

TEST(PositionTablesRecords, ClearingEmptiesTheQueuesOfTheRangesOnly) {
  TablesFixture fixture({{}, {}, {}, {}, {}});
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  for (uint32_t i = 0; i < 5; ++i)
    for (int k = 0; k < 3; ++k) fixture.Push(i, 10.0f * k, 1.0f);
  // An inverted range clears nothing; one past the modules stops at the last.
  const SdkVector<ProcessingRange> ranges =
      TablesFixture::Ranges({MakeProcessingRange(1, 2), MakeProcessingRange(4, 3), MakeProcessingRange(9, 12)});
  fixture.tables->ClearRanges(&ranges);
  const uint32_t expected[] = {3, 0, 0, 3, 3};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(fixture.tables->QueueAt(i)->count.load(), expected[i]) << i;
  const SdkVector<ProcessingRange> tail = TablesFixture::Ranges({MakeProcessingRange(3, 40)});
  fixture.tables->ClearRanges(&tail);
  EXPECT_EQ(fixture.tables->QueueAt(4)->count.load(), 0u);
  EXPECT_EQ(fixture.tables->QueueAt(0)->count.load(), 3u);
  fixture.tables->ClearRanges(nullptr);
}

// The second module answers a larger capacity in the arena's second pass
// than in its first: the block is exhausted there, and it and the module
// after it are left without a queue. They drop their pushes and still get
// their control words.
TEST(PositionTablesRecords, AModuleWithoutAQueueDropsItsPushesAndStillGetsItsControlWord) {
  TablesFixture fixture({{}, {}, {}});
  fixture.modules[1].capacityGrowth = 100;
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  EXPECT_NE(fixture.tables->QueueAt(0), nullptr);
  EXPECT_EQ(fixture.tables->QueueAt(1), nullptr);
  EXPECT_EQ(fixture.tables->QueueAt(2), nullptr);
  fixture.tables->SetCoilCurrentPattern(SharedPattern(0));
  fixture.LinkAll();
  for (uint32_t i = 0; i < 3; ++i) fixture.Settle(i, 0x0040);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(fixture.Push(i, 100.0f, 2.0f), i == 0) << i;
  fixture.tables->TaskRecord(0)->moverStates.counts[5] = 1;
  const SdkVector<ProcessingRange> ranges = TablesFixture::Ranges({MakeProcessingRange(0, 2)});
  fixture.tables->WriteDriveOutputs(0, &ranges);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fixture.areas[i].control, 0x0006) << i;  // shutdown towards enable operation
    EXPECT_EQ(fixture.areas[i].set[5] != 0, i == 0) << i;
  }
}

class PositionTablesPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture.Initialize(), QB_OK);
    fixture.tables->SetCoilCurrentPattern(SharedPattern(0));
    for (uint32_t i = 0; i < 6; ++i) fixture.Link(i);
    fixture.tables->SetPartResetQuery(+[](Core::Part* part) { return part == ResetPart(); });
  }
  static Core::Part* ResetPart() {
    static uint8_t storage;
    return reinterpret_cast<Core::Part*>(&storage);
  }
  void Pass(std::initializer_list<ProcessingRange> list) {
    const SdkVector<ProcessingRange> ranges = TablesFixture::Ranges(list);
    fixture.tables->WriteDriveOutputs(1, &ranges);
  }
  void ClearCoils() {
    for (DriveAreas& areas : fixture.areas) areas.ClearSetValues();
  }

  // 0-3 standard modules, 4 a hall module, 5 a 45-coil hall module, 6 never
  // linked.
  TablesFixture fixture{{{2, 15, 8, 0}, {2, 15, 8, 1}, {2, 15, 8, 1}, {2, 15, 8, 2}, {258, 15, 8, 0},
                         {513, 45, 16, 3}, {2, 15, 8, 0}}};
};

TEST_F(PositionTablesPassTest, ControlWordsFromTheMoversLevelsTheDriveStateAndThePartReset) {
  struct Case {
    const char* name;
    uint32_t line;   // whose mover counts hold the level
    uint32_t level;  // 0: no mover asked for anything
    uint16_t status;
    bool partReset;
    uint16_t control;
  };
  const Case cases[] = {
      {"nothing asked", 0, 0, 0x0027, false, 0x0000},
      {"enable from switch on disabled", 1, 5, 0x0040, false, 0x0006},
      {"enable from ready", 2, 5, 0x0021, false, 0x0007},
      {"enable from switched on", 3, 5, 0x0023, false, 0x000F},
      {"enable held", 0, 5, 0x0027, false, 0x000F},
      {"switch on from ready", 1, 4, 0x0021, false, 0x0007},
      {"shutdown from enabled", 2, 3, 0x0027, false, 0x0006},
      {"disable from enabled", 3, 2, 0x0027, false, 0x0002},
      {"fault stays off", 0, 5, 0x0008, false, 0x0000},
      {"fault reset asked", 1, 1, 0x0008, false, 0x0080},
      {"fault reset by the part", 0, 0, 0x0008, true, 0x0080},
      {"the part's reset is for faults only", 0, 5, 0x0040, true, 0x0006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t l = 0; l < 4; ++l) fixture.tables->RunMoverUpdates(l, nullptr);
    if (c.level != 0) fixture.tables->TaskRecord(c.line)->moverStates.counts[c.level] = 2;
    fixture.modules[0].part = c.partReset ? ResetPart() : nullptr;
    fixture.Settle(0, c.status);
    fixture.areas[0].control = DriveAreas::kUntouched;
    Pass({MakeProcessingRange(0, 0)});
    EXPECT_EQ(fixture.areas[0].control, c.control);
  }
}

TEST_F(PositionTablesPassTest, OnlyTheLinkedModulesOfTheRangesAreWritten) {
  Pass({MakeProcessingRange(1, 2), MakeProcessingRange(5, 6), MakeProcessingRange(3, 2)});
  const uint16_t expected[] = {DriveAreas::kUntouched, 0, 0, DriveAreas::kUntouched, DriveAreas::kUntouched, 0,
                               DriveAreas::kUntouched};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(fixture.areas[i].control, expected[i]) << i;
  // The unlinked module: nothing read, nothing written, nothing counted.
  fixture.Push(6, 100.0f, 2.0f);
  Pass({MakeProcessingRange(6, 6)});
  for (uint16_t value : fixture.areas[6].set) EXPECT_EQ(value, DriveAreas::kUntouched);
  fixture.tables->DriveAt(6)->UpdateStatus(nullptr);
  EXPECT_EQ(fixture.tables->TaskRecord(0)->driveStates.counts[0], 0u);
  EXPECT_EQ(fixture.modules[6].partCounters.counts[0], 0u);
}

TEST_F(PositionTablesPassTest, RequestsAreWrittenInAscendingPositionOrder) {
  ClearCoils();
  // Pushed upper first: the pass sorts, so the upper one is written last and
  // decides coils 5 to 7; its cell for coil 4 lies outside its window and
  // leaves that coil to the lower one.
  ASSERT_TRUE(fixture.Push(0, 110.0f, -3.0f));
  ASSERT_TRUE(fixture.Push(0, 100.0f, 2.0f));
  // Far apart, pushed in reverse: both written.
  ASSERT_TRUE(fixture.Push(1, 100.0f, 2.0f));
  ASSERT_TRUE(fixture.Push(1, 40.0f, 2.0f));
  Pass({MakeProcessingRange(0, 1)});
  EXPECT_EQ(fixture.tables->QueueAt(0)->entries[0].position, 100.0f);
  EXPECT_EQ(fixture.tables->QueueAt(0)->entries[1].position, 110.0f);
  EXPECT_EQ(fixture.areas[0].set[4], 0xF3A1);  // the lower request's word

  CoilFixture upperAlone(0);
  upperAlone.drive.WriteCoilSetpoints(Request(110.0f, -3.0f));
  for (uint32_t k = 5; k <= 7; ++k) EXPECT_EQ(fixture.areas[0].set[k], upperAlone.areas.set[k]) << k;

  const uint16_t at100[] = {0xF3A1, 0xF197, 0xFDF7, 0x0C61};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(fixture.areas[1].set[4 + k], at100[k]);
  for (uint32_t k = 0; k <= 3; ++k) EXPECT_NE(fixture.areas[1].set[k], 0) << k;
  // The queues stay; the next input step empties them.
  EXPECT_EQ(fixture.tables->QueueAt(1)->count.load(), 2u);
}

TEST_F(PositionTablesPassTest, TheHallSignTurnsTheSetValue) {
  ClearCoils();
  ASSERT_TRUE(fixture.Push(4, 100.0f, 2.0f));
  Pass({MakeProcessingRange(4, 4)});
  const uint16_t minusTwo[] = {0x0C61, 0x0E69, 0x0209, 0xF3A1};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(fixture.areas[4].set[4 + k], minusTwo[k]);
}

TEST_F(PositionTablesPassTest, LongQueuesAreSortedAndAnOverfullCountIsHeldToTheCapacity) {
  std::mt19937 random(26);
  std::uniform_real_distribution<float> position(0.0f, 740.0f);
  for (int k = 0; k < 20; ++k) fixture.Push(5, position(random), 1.0f);  // capacity 16
  ModuleRequestQueue* queue = fixture.tables->QueueAt(5);
  EXPECT_EQ(queue->count.load(), 16u);
  Pass({MakeProcessingRange(5, 5)});
  for (uint32_t k = 1; k < 16; ++k) EXPECT_LE(queue->entries[k - 1].position, queue->entries[k].position) << k;

  // Two tasks raced for the last place of module 2: the count reads 9.
  for (int k = 0; k < 8; ++k) fixture.Push(2, 200.0f - 20.0f * k, 1.0f);
  fixture.tables->QueueAt(2)->count.fetch_add(1);
  ClearCoils();
  Pass({MakeProcessingRange(2, 2)});
  for (uint32_t k = 1; k < 8; ++k)
    EXPECT_LT(fixture.tables->QueueAt(2)->entries[k - 1].position, fixture.tables->QueueAt(2)->entries[k].position);
  // The ninth entry is the next module's queue header; had the pass read it,
  // that queue would be sorted or changed.
  EXPECT_EQ(fixture.tables->QueueAt(3)->capacity, 8u);
  EXPECT_EQ(fixture.tables->QueueAt(3)->count.load(), 0u);
}

TEST_F(PositionTablesPassTest, WithoutAPatternOnlyTheControlWordIsWritten) {
  fixture.tables->SetCoilCurrentPattern({});
  EXPECT_EQ(fixture.tables->GetCoilPattern(), nullptr);
  ClearCoils();
  fixture.Push(0, 100.0f, 2.0f);
  Pass({MakeProcessingRange(0, 0)});
  EXPECT_EQ(fixture.areas[0].control, 0x0000);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_EQ(fixture.areas[0].set[k], 0);

  // A pattern the signal processing did not make has no table to look up.
  class ForeignPattern final : public CoilCurrentPatternInterface {
   public:
    CoilCurrentPatternKind GetKind() override { return CoilCurrentPatternKind::Standard; }
    const CoilCurrentPatternParameters* GetParameters() override { return &parameters; }
    CoilCurrentPatternParameters parameters{};
  };
  fixture.tables->SetCoilCurrentPattern(MakeShared<ForeignPattern>());
  EXPECT_NE(fixture.tables->GetCoilCurrentPattern(), nullptr);
  EXPECT_EQ(fixture.tables->GetCoilPattern(), nullptr);
  Pass({MakeProcessingRange(0, 0)});
  for (uint32_t k = 0; k < 15; ++k) EXPECT_EQ(fixture.areas[0].set[k], 0);
}

TEST(PositionTablesCurves, CurvesBySelectionAndModuleType) {
  TablesFixture fixture({{2}, {6}, {4}});
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  fixture.tables->SelectCorrectionCurves(false, 0);
  EXPECT_FALSE(fixture.tables->CurvesEnabled());
  EXPECT_FALSE(fixture.tables->DriveAt(0)->SetValueCurve());

  fixture.tables->SelectCorrectionCurves(true, 0);
  EXPECT_TRUE(fixture.tables->CurvesEnabled());
  EXPECT_TRUE(fixture.tables->DriveAt(0)->SetValueCurve());
  EXPECT_FALSE(fixture.tables->DriveAt(1)->SetValueCurve());  // type 6 has none
  EXPECT_TRUE(fixture.tables->DriveAt(2)->SetValueCurve());
  EXPECT_FALSE(fixture.tables->DriveAt(0)->FactorCurve());
  // A disabled selection leaves the curves given.
  fixture.tables->SelectCorrectionCurves(false, 0);
  EXPECT_TRUE(fixture.tables->DriveAt(0)->SetValueCurve());

  fixture.tables->SelectSecondCurves(6265);
  EXPECT_TRUE(fixture.tables->DriveAt(0)->FactorCurve());
  EXPECT_FALSE(fixture.tables->DriveAt(1)->FactorCurve());
  fixture.tables->SelectSecondCurves(0);  // only 6265 has factor curves
  EXPECT_FALSE(fixture.tables->DriveAt(0)->FactorCurve());

  // The push goes through the module's curve.
  const double expected = fixture.tables->DriveAt(0)->SetValueCurve()->Evaluate(120.0, 1.0);
  ASSERT_TRUE(fixture.Push(0, 120.0f, 1.0f));
  EXPECT_FLOAT_EQ(fixture.tables->QueueAt(0)->entries[0].setValue, float(expected));
}

// Input step, mover pushes, combination and pass of 10000 cycles over two
// lines, with drive states that change and dumps requested.
TEST(PositionTablesCycle, TenThousandCyclesAllocateNothing) {
  TablesFixture fixture({{2, 15, 8, 0}, {258, 15, 8, 0}, {513, 45, 16, 1}, {2, 15, 8, 1}}, 2);
  ASSERT_EQ(fixture.Initialize(), QB_OK);
  fixture.tables->SetCoilCurrentPattern(SharedPattern(0));
  fixture.LinkAll();
  const SdkVector<ProcessingRange> line0 = TablesFixture::Ranges({MakeProcessingRange(0, 1)});
  const SdkVector<ProcessingRange> line1 = TablesFixture::Ranges({MakeProcessingRange(2, 3)});
  const uint16_t statuses[] = {0x0040, 0x0021, 0x0023, 0x0027, 0x0008, 0x00A7};
  RecordingDumpTrigger dumps;
  qbstandin::AllocationScope scope;
  for (uint32_t cycle = 0; cycle < 10000; ++cycle) {
    for (uint32_t i = 0; i < 4; ++i) fixture.areas[i].status = statuses[(cycle / 50 + i) % 6];
    fixture.tables->ClearRanges(&line0);
    fixture.tables->ClearRanges(&line1);
    for (uint32_t i = 0; i < 4; ++i) fixture.tables->DriveAt(i)->UpdateStatus(&dumps);
    fixture.tables->CombineTaskStates();
    fixture.tables->RunMoverUpdates(0, nullptr);
    fixture.tables->RunMoverUpdates(1, nullptr);
    fixture.tables->TaskRecord(cycle % 2)->moverStates.counts[5] = 1;
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint32_t k = 0; k < 3; ++k) fixture.Push(i, float((cycle * 7 + k * 37 + i * 11) % 260), 1.5f);
    }
    fixture.tables->WriteDriveOutputs(0, &line0);
    fixture.tables->WriteDriveOutputs(1, &line1);
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(dumps.count, 0u);
}

}  // namespace
}  // namespace drivetest
