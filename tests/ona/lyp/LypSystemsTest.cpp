// The LYP systems' start-up: the module, antenna, block-group and base-unit
// systems, the register database and the command system with
// DispatchCommand, over a registry as the processing unit fills it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ona/lyp/LypSystemsFixture.h"

// Sizes no machine can commit must come back as a null block, as the
// runtime's allocator answers them, not end the test program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace lyptest {
namespace {

// The standard module stands between the two LYP modules on purpose: it makes the index in the
// module list differ from the index among LYP modules.
TEST_F(LypSystemsTest, AWholeStartUpReportsEveryStepInOrder) {
  FakeLypModule& a = AddModule(16, kTask1);
  AddModule(2, kTask1);
  FakeLypModule& b = AddModule(17, kTask1);
  AddPart({&a, &b});
  AddMover(0x03040001);
  AddUnit(kTask1, 0x03040001, 3);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  // Seven messages from six systems, because the base-unit system also reports its search for
  // tasks before it is done.
  EXPECT_EQ(DebugTexts(), (std::vector<std::string>{
                              "LypModuleSystem initialized!",
                              "LypAntennaSubSystem initialized!",
                              "LypBlockGroupSystem initialized!",
                              "LypBaseUnitSystem::DetermineTasks!",
                              "LypBaseUnitSystem initialized!",
                              "LypRegisterDatabase: Initialized successfully.",
                              "LypCommandSystem initialized!",
                          }));
  // The first number of this report is the count of groups: both modules lie in one part and fit
  // into one group.
  EXPECT_EQ(FindReport("LypBlockGroupSystem initialized!")->numbers[0], 1.0);
  EXPECT_EQ(FindReport("LypBaseUnitSystem initialized!")->numbers[0], 1.0);  // tasks
  EXPECT_EQ(registry.moduleSystem, moduleSystem);
  EXPECT_EQ(registry.antennaSystem, antennas);
  EXPECT_EQ(registry.blockGroupSystem, groups);
  EXPECT_EQ(registry.baseUnitSystem, baseUnits);
  EXPECT_EQ(registry.registerDatabase, database);
  EXPECT_EQ(registry.commandSystem, commands);
  // Every LYP module holds its record, with its antennas and its group.
  ASSERT_EQ(moduleSystem->ModuleCount(), 2u);
  // Records are numbered over LYP modules alone. The third module of the list therefore has list
  // index 2 but LYP index 1.
  EXPECT_EQ(a.record, moduleSystem->Record(0));
  EXPECT_EQ(b.record->moduleListIndex, 2u);
  EXPECT_EQ(b.record->lypModuleIndex, 1u);
  EXPECT_EQ(b.record->owner, static_cast<LypModuleOwner*>(moduleSystem));
  ASSERT_EQ(b.record->antennaCount, 2u);
  // Antennas are numbered through all modules: the first module has 0 and 1, so this one begins at
  // 2.
  EXPECT_EQ(b.record->antennas[0].index, 2u);
  EXPECT_EQ(b.record->antennas[1].start_mm, 125.0f);
  EXPECT_EQ(b.record->antennas[1].end_mm, 250.0f);
  EXPECT_EQ(a.record->blockGroup, groups->Group(0));
  // Two modules with two antennas each. Entry 3 is the last of them: module 1, antenna 1.
  EXPECT_EQ(groups->Group(0)->count, 4u);
  EXPECT_EQ(groups->Group(0)->entries[3].runningNumber, 1u);
  EXPECT_EQ(groups->Group(0)->entries[3].antenna, 1u);
  // The module parameters' views: capacity x 40 bytes, no queue log.
  const LypValueList values = moduleSystem->ValueByHandle(b.record);
  // The count is the capacity that the fake module reports, 8, and not the number of movers
  // present.
  EXPECT_EQ(values.count, 8u);
  EXPECT_EQ(values.records, reinterpret_cast<const uint8_t*>(moduleSystem->Queue(1)->entries));
  // The queue log setting is off unless a test turns it on, so the view is empty.
  EXPECT_EQ(moduleSystem->QueueLogByHandle(b.record).count, 0u);
  // A record that the system did not hand out is answered with a null view instead of a
  // neighbour's data.
  LypModuleInternal stranger{};
  EXPECT_EQ(moduleSystem->ValueByHandle(&stranger).records, nullptr);
  EXPECT_EQ(moduleSystem->GetLogger(), &logger);
}

// The expected ranges count in LYP module indexes, with both ends included, so (2, 2) is a single
// module.
struct RangeCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> modules;  // type, task
  std::vector<TaskRange> ranges;
};

class ModuleRanges : public LypSystemsTest, public ::testing::WithParamInterface<RangeCase> {};

// Only the module system is started, since the ranges are complete after its Initialize. They come
// out grouped by task and ascending within a task, whatever the order in the module list.
TEST_P(ModuleRanges, AreMaximalRunsOfLypModulesPerTask) {
  for (const auto& [type, task] : GetParam().modules) AddModule(type, task);
  BuildTables();
  auto* system = static_cast<LypModuleSystem*>(LypModuleSystem::Create());
  // Stored in the fixture's member at once, so that TearDown destroys the system even when an
  // ASSERT ends the test early.
  moduleSystem = system;
  ASSERT_EQ(system->Initialize(&registry), QB_OK);
  const SdkVector<TaskRange>& got = *system->GetRanges();
  ASSERT_EQ(got.Size(), GetParam().ranges.size());
  for (size_t i = 0; i < got.Size(); ++i) {
    EXPECT_EQ(got[i].taskObjectId, GetParam().ranges[i].taskObjectId) << i;
    EXPECT_EQ(got[i].range, GetParam().ranges[i].range) << i;
  }
  // One record for each LYP module and none for a standard one.
  for (auto& m : modules) EXPECT_EQ(m->attachments, LypModuleSystem::IsLypModule(m.get()) ? 1u : 0u);
}

// In StandardModuleSplits the LYP indexes are 0, 1 and 2 without a gap, yet the standard module
// between 1 and 2 ends the run: (0, 1) and (2, 2). In TwoTasks the tasks alternate, so no run is
// longer than one module.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleRanges,
    ::testing::Values(
        RangeCase{"StandardModuleSplits",
                  {{16, kTask1}, {16, kTask1}, {2, kTask1}, {16, kTask1}},
                  {{kTask1, MakeProcessingRange(0, 1)}, {kTask1, MakeProcessingRange(2, 2)}}},
        RangeCase{"TwoTasks",
                  {{16, kTask1}, {17, kTask2}, {16, kTask1}, {17, kTask2}},
                  {{kTask1, MakeProcessingRange(0, 0)},
                   {kTask1, MakeProcessingRange(2, 2)},
                   {kTask2, MakeProcessingRange(1, 1)},
                   {kTask2, MakeProcessingRange(3, 3)}}},
        RangeCase{"NoLypModule", {{2, kTask1}, {3, kTask1}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LypSystemsTest, QueueLogsArePlacedWhenTheSettingIsOn) {
  // The first setting turns the logs on, the second gives their depth, here 6 records for each
  // module. Both must be written before Initialize reads them.
  Set<uint8_t>(0x0308051A, 1);
  Set<uint32_t>(0x0308051B, 6);
  AddPart({&AddModule(16, kTask1)});
  AddModule(17, kTask1);
  BuildTables();
  moduleSystem = static_cast<LypModuleSystem*>(LypModuleSystem::Create());
  ASSERT_EQ(moduleSystem->Initialize(&registry), QB_OK);
  EXPECT_EQ(moduleSystem->QueueLog(1)->capacity, 6u);
  // The logs share one block: the second begins right behind the 6 records of the first.
  EXPECT_EQ(moduleSystem->QueueLog(1)->entries, moduleSystem->QueueLog(0)->entries + 6);
  const coretest::Report* report = FindReport("LypModuleSystem: Initialization receive queue logs succeeded!");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->numbers[1], 6.0);
}

// Two modules at this depth ask for 2 x 0xFFFFFFFF = 0x1FFFFFFFE records, a count that no longer
// fits 32 bits. The system must answer with an error and stay not ready.
TEST_F(LypSystemsTest, ATooDeepQueueLogIsRefusedAsAnAllocationFailure) {
  Set<uint8_t>(0x0308051A, 1);
  Set<uint32_t>(0x0308051B, 0xFFFFFFFF);
  AddPart({&AddModule(16, kTask1)});
  AddPart({&AddModule(16, kTask1)});
  BuildTables();
  moduleSystem = static_cast<LypModuleSystem*>(LypModuleSystem::Create());
  EXPECT_EQ(moduleSystem->Initialize(&registry), QB_DEV_NOMEMORY);
  EXPECT_FALSE(moduleSystem->IsReady());
  EXPECT_NE(FindReport("LypModuleSystem: Allocation of resources failed!"), nullptr);
}

// Each step needs its predecessor initialised.
TEST_F(LypSystemsTest, EveryStepRefusesWithoutItsPredecessor) {
  auto* modulesAlone = static_cast<LypModuleSystem*>(LypModuleSystem::Create());
  EXPECT_EQ(modulesAlone->Initialize(nullptr), QB_E_POINTER);
  // SetUp fills in the logger and the settings, but BuildTables has not run, so the module table
  // is absent.
  EXPECT_EQ(modulesAlone->Initialize(&registry), QB_DEV_INVALIDSTATE);  // no module table
  modulesAlone->Destroy(kDestroyFreesMemory);
  // Makes sure that the systems below find no predecessor, and not one that has just been
  // destroyed.
  registry.moduleSystem = nullptr;

  // All four are created before any is initialised, so none can serve as predecessor of the next.
  LypStartUpSystemInterface* systems[] = {LypAntennaSubSystem::Create(), LypBlockGroupSystem::Create(),
                                          LypRegisterDatabase::Create(), LypCommandSystem::Create()};
  for (LypStartUpSystemInterface* system : systems) {
    // The null registry is tested before any state, hence the different error code.
    EXPECT_EQ(system->Initialize(nullptr, 64), QB_E_POINTER);
    EXPECT_EQ(system->Initialize(&registry, 64), QB_DEV_INVALIDSTATE);
  }
  // Handled apart from the array because its Initialize takes the registry alone.
  auto* units = LypBaseUnitSystem::Create();
  EXPECT_EQ(units->Initialize(nullptr), QB_E_POINTER);
  EXPECT_EQ(units->Initialize(&registry), QB_DEV_INVALIDSTATE);  // no mover table
  EXPECT_FALSE(units->IsReady());
  units->Destroy(kDestroyFreesMemory);
  for (LypStartUpSystemInterface* system : systems) system->Destroy(kDestroyFreesMemory);
  registry.Clear();
  // A refusal for want of a predecessor is silent; the caller learns of it by the result alone.
  EXPECT_TRUE(DebugTexts().empty());
}

// The module and antenna systems accept having nothing to do and end with counts of 0. The
// block-group step is the first that needs a LYP module, and its failure keeps StartUp from
// creating the base-unit system.
TEST_F(LypSystemsTest, WithoutALypModuleTheBlockGroupStepFails) {
  FakeLypModule& standard = AddModule(2, kTask1);
  AddPart({&standard});
  BuildTables();
  EXPECT_EQ(StartUp(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(moduleSystem->ModuleCount(), 0u);
  EXPECT_EQ(antennas->AntennaCount(), 0u);
  EXPECT_EQ(DebugTexts().back(), "LypBlockGroupSystem: Configuration of BlockGroups failed!");
  EXPECT_EQ(baseUnits, nullptr);
}

TEST_F(LypSystemsTest, ABlockSizeOfZeroIsRefused) {
  // The setting is the number of modules to a block group. With 0 no group could take a module, so
  // the step fails instead of dividing the parts.
  Set<uint8_t>(0x0308050C, 0);
  FakeLypModule& m = AddModule(16, kTask1);
  AddPart({&m});
  BuildTables();
  EXPECT_EQ(StartUp(), QB_DEV_INVALIDSTATE);
  EXPECT_FALSE(groups->IsInitialized());
}

// partSizes is the input, one entry for each part; groupModules is the expected number of modules
// in each group, in group order.
struct GroupCase {
  const char* name;
  std::vector<uint32_t> partSizes;  // LYP modules of each part
  std::vector<uint64_t> groupModules;
};

class BlockGroups : public LypSystemsTest, public ::testing::WithParamInterface<GroupCase> {};

// Each LYP module is followed by a standard one. If those counted, the groups would fill up twice
// as fast and the expected sizes would not come out.
TEST_P(BlockGroups, TakeTheBlockSizeAndNeverSpanTwoParts) {
  for (uint32_t size : GetParam().partSizes) {
    std::vector<FakeLypModule*> members;
    for (uint32_t i = 0; i < size; ++i) {
      members.push_back(&AddModule(16, kTask1));
      members.push_back(&AddModule(2, kTask1));  // standard modules between them count for nothing
    }
    AddPart(members);
  }
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  ASSERT_EQ(groups->GroupCount(), GetParam().groupModules.size());
  // Adds up the modules of the groups already checked, which is the running number the next group
  // must begin with.
  uint32_t running = 0;
  for (uint64_t g = 0; g < groups->GroupCount(); ++g) {
    const LypBlockGroup* group = groups->Group(g);
    // Entries are antennas, two for each module: a group of 4 modules has 8.
    EXPECT_EQ(group->count, 2 * GetParam().groupModules[g]) << g;
    EXPECT_EQ(group->groupIndex, g);
    // The numbering goes on across groups and parts. In ThreeAndTwo the second group begins at 3.
    EXPECT_EQ(group->entries[0].runningNumber, running) << g;
    running += static_cast<uint32_t>(GetParam().groupModules[g]);
  }
  for (uint32_t i = 0; i < moduleSystem->ModuleCount(); ++i) EXPECT_NE(moduleSystem->Record(i)->blockGroup, nullptr);
}

// The block size is left at its default, which gives four modules to a group: five in one part
// become 4 and 1. In ThreeAndTwo the first group stays one short, since the next module belongs to
// another part.
INSTANTIATE_TEST_SUITE_P(Cases, BlockGroups,
                         ::testing::Values(GroupCase{"FiveInOnePart", {5}, {4, 1}},
                                           GroupCase{"TwoFullParts", {4, 4}, {4, 4}},
                                           GroupCase{"ThreeAndTwo", {3, 2}, {3, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- base units ------------------------------------------------------------------------------

TEST_F(LypSystemsTest, BaseUnitsAreBoundByTaskWithTheirMoverRows) {
  AddPart({&AddModule(16, kTask1)});
  // Rows follow the order of adding: the first mover has row 0, the second row 1.
  AddMover(0x03040001);
  AddMover(0x03040002, kTask2);
  // Interfaces of two tasks, one without a mover row, one without mover id.
  LypBaseUnitInterface* u0 = AddUnit(kTask1, 0x03040002, 5);
  LypBaseUnitInterface* u1 = AddUnit(kTask2, 0x03040001, 0);
  LypBaseUnitInterface* u2 = AddUnit(kTask1, 0x03049999, 2);
  LypBaseUnitInterface* u3 = AddUnit(kTask1, 0, 1);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  EXPECT_EQ(baseUnits->UnitCount(), 4u);
  EXPECT_EQ(baseUnits->Tasks().Size(), 2u);
  const SdkVector<TaskRange>& ranges = *baseUnits->GetRanges();
  // Units 0, 2 and 3 belong to the first task and unit 1 to the second. Unit 1 interrupts the
  // first task, which therefore gets two ranges, (0, 0) and (2, 3).
  ASSERT_EQ(ranges.Size(), 3u);
  EXPECT_EQ(ranges[0].taskObjectId, kTask1);
  EXPECT_EQ(ranges[0].range, MakeProcessingRange(0, 0));
  EXPECT_EQ(ranges[1].range, MakeProcessingRange(2, 3));
  EXPECT_EQ(ranges[2].taskObjectId, kTask2);
  EXPECT_EQ(ranges[2].range, MakeProcessingRange(1, 1));
  struct Expected {
    LypBaseUnitInterface* unit;
    uint16_t row;
    uint16_t priority;
  };
  // u0 and u1 each name a mover of the other's task and still get its row: the mover id alone
  // decides. An unknown id and an id of 0 both end in 0xFFFF, and such units keep their priority
  // in the node record.
  for (const Expected& e : {Expected{u0, 1, 5}, Expected{u1, 0, 0}, Expected{u2, 0xFFFF, 2}, Expected{u3, 0xFFFF, 1}}) {
    ASSERT_NE(e.unit->Node(), nullptr);
    EXPECT_EQ(e.unit->Node()->moverRow, e.row);
    EXPECT_EQ(e.unit->Node()->system, baseUnits);
    EXPECT_EQ(baseUnits->NodeRecord(e.unit->Node()->unitIndex)->priority, e.priority);
    // The count for send data starts at 1 before any command has set it.
    EXPECT_EQ(baseUnits->NodeRecord(e.unit->Node()->unitIndex)->sendDataCount, 1u);
  }
  EXPECT_EQ(baseUnits->MoverRecord(1)->priority, 5u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->priority, 0u);  // a priority of 0 is not copied
  // No frame logging: the pool the unit's register read serves is empty.
  EXPECT_EQ(baseUnits->GetRegisterRecords(), nullptr);
  EXPECT_EQ(baseUnits->GetRegisterRecordCount(), 0u);

  // The system holds its interfaces and unbinds them when it goes.
  const uint32_t held = u0->AddRef() - 1;
  u0->Release();
  // Called here and not left to TearDown, so that the count can be compared while the interface
  // still lives.
  DestroySystems();
  EXPECT_EQ(u0->Node(), nullptr);
  // The system held exactly one reference to the interface.
  EXPECT_EQ(u0->AddRef() - 1, held - 1);
  u0->Release();
}

// A mover without a unit is no error: all steps succeed, with no task and no range.
TEST_F(LypSystemsTest, NoBaseUnitGivesAnEmptySystem) {
  AddPart({&AddModule(16, kTask1)});
  AddMover(0x03040001);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  EXPECT_EQ(baseUnits->UnitCount(), 0u);
  EXPECT_EQ(baseUnits->Tasks().Size(), 0u);
  EXPECT_TRUE(baseUnits->GetRanges()->Empty());
  EXPECT_EQ(FindReport("LypBaseUnitSystem initialized!")->numbers[0], 0.0);
}

TEST_F(LypSystemsTest, FrameLoggingLaysOutOnePoolOfSendThenReceiveLogsPerRow) {
  // Logging is turned on with a send depth of 3 and a receive depth of 2, unequal so that swapped
  // logs would show.
  Set<uint8_t>(0x03080504, 1);
  Set<uint32_t>(0x03080500, 3);
  Set<uint32_t>(0x03080501, 2);
  AddPart({&AddModule(16, kTask1)});
  AddMover(0x03040001);
  AddMover(0x03040002);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  // Two rows with 3 + 2 records each make 10.
  EXPECT_EQ(baseUnits->GetRegisterRecordCount(), 10u);
  const auto* pool = reinterpret_cast<const LypFrameLogRecord*>(baseUnits->GetRegisterRecords());
  ASSERT_NE(pool, nullptr);
  // Row 0 sends at 0 and receives at 3; row 1 follows with 5 and 8. Reading the pool as one list
  // depends on this order without gaps.
  EXPECT_EQ(baseUnits->SendLog(0)->entries, pool);
  EXPECT_EQ(baseUnits->ReceiveLog(0)->entries, pool + 3);
  EXPECT_EQ(baseUnits->SendLog(1)->entries, pool + 5);
  EXPECT_EQ(baseUnits->ReceiveLog(1)->entries, pool + 8);
  EXPECT_EQ(baseUnits->ReceiveLog(1)->capacity, 2u);
}

// Four rows with twice 0xFFFFFFFF records each ask for more than 34 thousand million records. The
// sum must not wrap to a small number that could be allocated.
TEST_F(LypSystemsTest, LogDepthsTooLargeForMemoryAreAnAllocationFailure) {
  Set<uint8_t>(0x03080504, 1);
  Set<uint32_t>(0x03080500, 0xFFFFFFFF);
  Set<uint32_t>(0x03080501, 0xFFFFFFFF);
  AddPart({&AddModule(16, kTask1)});
  for (uint32_t i = 0; i < 4; ++i) AddMover(0x03040001 + i);
  BuildTables();
  EXPECT_EQ(StartUp(), QB_DEV_NOMEMORY);
  EXPECT_EQ(DebugTexts().back(), "LypBaseUnitSystem: Allocation of resources failed!");
  // The count stays 0 after the failure, so a reader of the pool is not led past a null block.
  EXPECT_EQ(baseUnits->GetRegisterRecordCount(), 0u);
}

// --- register database --------------------------------------------------------------------

TEST_F(LypSystemsTest, TheDatabaseLaysOutPaddedAreasWithUnsetNodeAddresses) {
  AddPart({&AddModule(16, kTask1)});
  for (uint32_t i = 0; i < 3; ++i) AddMover(0x03040001 + i);
  // One unit but three movers: the database has a row for each mover, with a unit or without.
  LypBaseUnitInterface* unit = AddUnit(kTask1, 0x03040002);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  EXPECT_EQ(database->RowCount(), 3u);
  // 3 rows x 256 bytes = 768, already a multiple of 64, so nothing is added.
  EXPECT_EQ(database->AreaSize(21), 768u);
  EXPECT_EQ(database->AreaSize(8), 64u);
  // Kind 0 takes no room, which is why kind 1 begins at 0 as well.
  EXPECT_EQ(database->AreaSize(0), 0u);
  // 3 rows x 4 bytes = 12, rounded up to 64.
  EXPECT_EQ(database->AreaSize(1), 64u);   // 12 bytes padded
  EXPECT_EQ(database->AreaStart(1), 0u);
  EXPECT_EQ(database->AreaStart(2), 64u);
  EXPECT_EQ(database->AreaStart(3), 64u + 128u);
  uint64_t sum = 0;
  // Checks that the areas follow each other without gap or overlap: each start must be the sum of
  // the sizes before it.
  for (uint32_t k = 0; k < kLypRegisterKinds; ++k) {
    EXPECT_EQ(database->AreaStart(k), sum) << k;
    EXPECT_EQ(database->AreaSize(k) % 64, 0u) << k;
    sum += database->AreaSize(k);
  }
  EXPECT_EQ(database->BlockSize(), sum);
  for (uint32_t row = 0; row < 3; ++row) {
    // 255 marks a node address not yet known; other entries start at 0.
    EXPECT_EQ(*database->Entry(8, row).data, 255u);
    EXPECT_EQ(database->Entry(21, row).elementSize, 256u);
  }
  // A mark in the third byte of row 1, looked for again at the end through the unit's parameter.
  // The first byte stays 0, as the read cases below expect.
  database->Entry(1, 1).data[2] = 0x5A;

  struct ReadCase {
    uint32_t pid;
    uint32_t size;
    QbResult result;
    uint8_t first;
  };
  // Sizes must match exactly: 255 bytes for an entry of 256 are refused. The filler 0xCD in the
  // first byte shows that a refused read left the buffer alone.
  for (const ReadCase& c : {ReadCase{0x0308036D, 1, QB_OK, 255}, ReadCase{0x03080394, 255, QB_DEV_SIZE, 0xCD},
                            ReadCase{0x03080394, 256, QB_OK, 0}, ReadCase{0x0308037A, 4, QB_OK, 0},
                            ReadCase{0x03080599, 8, QB_DEV_UNKNOWNPARA, 0xCD}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.pid);
    uint8_t buffer[300];
    std::memset(buffer, 0xCD, sizeof buffer);
    uint32_t size = c.size;
    EXPECT_EQ(database->ReadById(c.pid, 1, size, buffer), c.result);
    EXPECT_EQ(size, c.size);  // never changed
    EXPECT_EQ(buffer[0], c.first);
  }
  uint32_t size = 4;
  EXPECT_EQ(database->ReadById(0x0308037A, 1, size, nullptr), QB_E_POINTER);
  // The interface answers the same through its mover row (row 1).
  uint8_t kind1[4] = {};
  void* at = kind1;
  // The unit was given the second mover, so its read must reach row 1 and find the mark.
  ASSERT_EQ(unit->GetObjPara(0x0308037A, size, at, 0), QB_OK);
  EXPECT_EQ(kind1[2], 0x5A);
}

// Kind 0 means no kind, so the loop begins at 1. A count above the entry size would let a register
// answer run over into the next row.
TEST(LypRegisterTable, KindsAndCountsStayInsideTheirEntries) {
  for (uint32_t kind = 1; kind < kLypRegisterKinds; ++kind) {
    EXPECT_EQ(LypKindOfPid(kLypRegisterTable[kind].pid), kind);
    for (uint32_t device = 0; device < 2; ++device)
      EXPECT_LE(LypKindCount(kLypRegisterTable[kind].address[device]), kLypRegisterTable[kind].elementSize) << kind;
  }
  EXPECT_EQ(LypKindStart(kLypRegisterTable[25].address[1]), 0x0700u);
  EXPECT_EQ(LypKindCount(kLypRegisterTable[25].address[1]), 256u);
  // A kind that a device type does not have is listed with a count of 0.
  EXPECT_EQ(LypKindCount(kLypRegisterTable[14].address[0]), 0u);
  EXPECT_EQ(LypKindOfPid(0), 0u);
}

// --- command system ----------------------------------------------------------------------------

class CommandSystemTest : public LypSystemsTest {
 protected:
  // The unit is bound but not taken to OP, because Dispatch hands its node to the command system
  // directly.
  void StartWithOneUnit() {
    AddPart({&AddModule(16, kTask1)});
    AddMover(0x03040001);
    unit = AddUnit(kTask1, 0x03040001);
    BuildTables();
    ASSERT_EQ(StartUp(), QB_OK);
  }
  // The defaults describe a command for queue A, since flags 2 has bit 1 set. The payload vector
  // is one byte longer than the length given, which keeps its pointer valid at length 0 and shows
  // a copy that goes too far.
  QbResult Dispatch(uint8_t priority, uint16_t length = 4, uint8_t flags = 2, uint16_t command = 2) {
    std::vector<uint8_t> payload(length + 1, 0x77);
    return commands->DispatchCommand(*unit->Node(), LypCommandRequest{payload.data(), length, command, flags, priority});
  }
  // Room for the full capacity is made before the copy, and the result is then cut to the items in
  // use.
  std::vector<LypQueueItem> Items(const LypCommandQueue& queue) {
    std::vector<LypQueueItem> items(queue.capacity);
    LypCommandSystem::CopyItems(queue, items.data());
    items.resize(queue.count);
    return items;
  }
  LypBaseUnitInterface* unit = nullptr;
};

TEST_F(CommandSystemTest, ItemsKeepDescendingPriorityAndArrivalOrder) {
  StartWithOneUnit();
  // The commands get sequences 1, 2 and 3. The third has priority 5 and passes the waiting 3, but
  // stays behind the earlier 5: the order becomes 1, 3, 2.
  for (uint8_t priority : {5, 3, 5}) ASSERT_EQ(Dispatch(priority), QB_OK);
  const std::vector<LypQueueItem> items = Items(*commands->QueueA(0));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].priority, 5u);
  EXPECT_EQ(items[0].sequence, 1u);
  EXPECT_EQ(items[1].priority, 5u);
  EXPECT_EQ(items[1].sequence, 3u);
  EXPECT_EQ(items[2].priority, 3u);
  EXPECT_EQ(items[2].sequence, 2u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->lastSequence, 3u);
  // The buffer of the second command: sequence, command, flags, 1, length, payload.
  const uint8_t* buffer = commands->CommandPool(0)->storage + uint64_t{items[2].bufferSlot} * 64;
  uint32_t sequence = 0;
  std::memcpy(&sequence, buffer, 4);
  // The header has the sequence at 0, the command at 4, the flags at 6 and the length at 32; the
  // payload begins at 36.
  EXPECT_EQ(sequence, 2u);
  EXPECT_EQ(buffer[4], 2u);
  EXPECT_EQ(buffer[6], 2u);
  EXPECT_EQ(buffer[7], 1u);
  EXPECT_EQ(buffer[32], 4u);
  EXPECT_EQ(buffer[36], 0x77);
  // First byte behind the payload of 4. The source had 0x77 there too, so 0 proves that only the
  // stated length was copied.
  EXPECT_EQ(buffer[40], 0u);
  // Queue B is untouched; a command without bit 1 goes there.
  EXPECT_EQ(commands->QueueB(0)->count, 0u);
  ASSERT_EQ(Dispatch(1, 0, 0), QB_OK);
  EXPECT_EQ(commands->QueueB(0)->count, 1u);
}

struct DispatchCase {
  const char* name;
  uint16_t length;
  QbResult result;
};

TEST_F(CommandSystemTest, PayloadsUpToTheBufferAreTakenAndLongerOnesRefusedWithoutTrace) {
  StartWithOneUnit();
  // A buffer has 64 bytes and the payload begins at 36, which leaves 28. 29 is the first length
  // refused, 0xFFFF the largest that the field can hold.
  for (const DispatchCase& c : {DispatchCase{"empty", 0, QB_OK}, DispatchCase{"28 bytes", 28, QB_OK},
                                DispatchCase{"29 bytes", 29, QB_DEV_INVALIDVALUE},
                                DispatchCase{"64 kB", 0xFFFF, QB_DEV_INVALIDVALUE}}) {
    SCOPED_TRACE(c.name);
    const uint32_t before = baseUnits->MoverRecord(0)->sequenceCounter;
    EXPECT_EQ(Dispatch(1, c.length), c.result);
    // A refused command uses up no sequence number, so the numbers stay without gaps.
    EXPECT_EQ(baseUnits->MoverRecord(0)->sequenceCounter, before + (c.result == QB_OK ? 1 : 0));
  }
  EXPECT_EQ(commands->QueueA(0)->count, 2u);
  uint32_t free = 0;
  // The row's pool has 8 + 8 = 16 buffers for its two queues. Two are in use; the refused commands
  // must not have kept any.
  for (uint32_t s = 0; s < commands->CommandPool(0)->bufferCount; ++s) free += commands->CommandPool(0)->inUse[s] ? 0 : 1;
  EXPECT_EQ(free, 16u - 2u);
}

TEST_F(CommandSystemTest, AFullQueueKeepsItsBufferFreeAndItsCountersAsTheyWere) {
  StartWithOneUnit();
  // Fills queue A to its default capacity of 8.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Dispatch(1), QB_OK);
  // A copy, not a reference, so that it keeps the values from before the refused call.
  const LypMoverRecord before = *baseUnits->MoverRecord(0);
  // The higher priority does not push out a waiting item: a full queue refuses whatever comes.
  EXPECT_EQ(Dispatch(9), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(baseUnits->MoverRecord(0)->sequenceCounter, before.sequenceCounter);
  EXPECT_EQ(baseUnits->MoverRecord(0)->lastSequence, before.lastSequence);
  uint32_t used = 0;
  for (uint32_t s = 0; s < commands->CommandPool(0)->bufferCount; ++s) used += commands->CommandPool(0)->inUse[s];
  EXPECT_EQ(used, 8u);
  // Queue B has its own buffers of the row's pool.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Dispatch(1, 4, 0), QB_OK);
  // Queue B took its own 8 although A was full, and now refuses as well, with all 16 buffers in
  // use.
  EXPECT_EQ(Dispatch(1, 4, 0), QB_DEV_INVALIDSTATE);
}

TEST_F(CommandSystemTest, ANodeWithoutAMoverRowIsRefused) {
  StartWithOneUnit();
  // 0xFFFF is the row of a unit whose mover was not found. With one mover only row 0 exists, so
  // row 1 below tests the upper bound.
  LypNode stray{baseUnits, 0, 0xFFFF};
  EXPECT_EQ(commands->DispatchCommand(stray, LypCommandRequest{nullptr, 0, 2, 2, 0}), QB_DEV_INVALIDSTATE);
  stray.moverRow = 1;  // past the rows
  EXPECT_EQ(commands->DispatchCommand(stray, LypCommandRequest{nullptr, 0, 2, 2, 0}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(commands->QueueA(0)->count, 0u);
}

struct CapacityCase {
  const char* name;
  uint32_t a, b;
  QbResult result;
};

class CommandCapacities : public LypSystemsTest, public ::testing::WithParamInterface<CapacityCase> {};

// The slots of both queues are numbered together in one pool for each row, so the limit applies to
// the sum of the two capacities.
TEST_P(CommandCapacities, AreRefusedWhenAQueueIsEmptyOrTheSlotsDoNotFitEightBits) {
  Set<uint32_t>(0x0308051E, GetParam().a);
  Set<uint32_t>(0x0308051F, GetParam().b);
  AddPart({&AddModule(16, kTask1)});
  AddMover(0x03040001);
  BuildTables();
  EXPECT_EQ(StartUp(), GetParam().result);
  if (QbFailed(GetParam().result)) {
    EXPECT_EQ(DebugTexts().back(), "LypCommandSystem: Allocation of resources failed!");
  }
  // StartUp reached the command system in all cases, so the pointer is set even after a failure.
  EXPECT_EQ(commands->IsInitialized(), QbSucceeded(GetParam().result));
}

// 128 + 128 = 256 slots have the numbers 0 to 255 and just fit into eight bits; 200 + 57 = 257
// would need number 256. A capacity of 0 is refused for either queue.
INSTANTIATE_TEST_SUITE_P(Cases, CommandCapacities,
                         ::testing::Values(CapacityCase{"AZero", 0, 8, QB_DEV_INVALIDVALUE},
                                           CapacityCase{"BZero", 8, 0, QB_DEV_INVALIDVALUE},
                                           CapacityCase{"AllSlots", 128, 128, QB_OK},
                                           CapacityCase{"OneSlotTooMany", 200, 57, QB_DEV_INVALIDVALUE}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lyptest

namespace lyptest {
namespace {

using namespace Core::QbCom::BaseUnitPid;

// The type of value fixes the size that is asked for, so passing a variable of another width is
// how a test provokes a size error.
template <typename T>
QbResult ReadFrom(LypBaseUnitInterface* unit, uint32_t pid, T& value) {
  uint32_t size = sizeof value;
  void* at = &value;
  return unit->GetObjPara(pid, size, at, 0);
}

TEST_F(LypSystemsTest, ABoundInterfaceAnswersFromItsNodeAndItsMoverRow) {
  Set<uint8_t>(0x03080504, 1);
  Set<uint32_t>(0x03080500, 2);
  AddPart({&AddModule(16, kTask1)});
  AddMover(0x03040001);
  AddMover(0x03040002);
  LypBaseUnitInterface* unit = AddUnit(kTask1, 0x03040002, 4);
  LypBaseUnitInterface* rowless = AddUnit(kTask1, 0x03049999);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  ToOp(unit, 0x03070001);
  ToOp(rowless, 0x03070002);
  // Unit 0 is bound to row 1, so an answer taken from the wrong table or index would show. The
  // values are written straight into the records because no cycle runs.
  LypNodeRecord& node = *baseUnits->NodeRecord(0);
  LypMoverRecord& mover = *baseUnits->MoverRecord(1);
  node.statusWord = 0x0421;
  node.nearbyCount = 3;
  mover.framesSent = 77;
  mover.answersReceived = 70;
  mover.pollAnswer = 0xA1B2C3D4;
  mover.pollAnswerByte = 0x5E;
  baseUnits->TimedValue(0)->remaining_s = 0.25f;
  uint16_t word = 0;
  EXPECT_EQ(ReadFrom(unit, kStatusWord, word), QB_OK);
  EXPECT_EQ(word, 0x0421);
  EXPECT_EQ(ReadFrom(unit, kRowPriority, word), QB_OK);
  // The unit's priority of 4, copied to its mover row at start-up.
  EXPECT_EQ(word, 4u);
  uint8_t byte = 0;
  EXPECT_EQ(ReadFrom(unit, kNearbyCount, byte), QB_OK);
  EXPECT_EQ(byte, 3u);
  uint64_t count = 0;
  EXPECT_EQ(ReadFrom(unit, kFramesSent, count), QB_OK);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(ReadFrom(unit, kAnswersReceived, count), QB_OK);
  EXPECT_EQ(count, 70u);
  uint8_t poll[5] = {};
  EXPECT_EQ(ReadFrom(unit, kPollAnswer, poll), QB_OK);
  // The five bytes are the 32-bit answer with its lowest byte first, then the single extra byte.
  EXPECT_EQ(poll[0], 0xD4);
  EXPECT_EQ(poll[4], 0x5E);
  float remaining = 0;
  EXPECT_EQ(ReadFrom(unit, kRemainingTime, remaining), QB_OK);
  EXPECT_EQ(remaining, 0.25f);
  // Sizes are still tested first.
  uint32_t wrong = 0;
  EXPECT_EQ(ReadFrom(unit, kStatusWord, wrong), QB_DEV_SIZE);

  // Logs with frame logging on: the send log has no records yet, the
  // receive log of depth 0 none either.
  uint8_t logs[80];
  uint32_t size = sizeof logs;
  void* at = logs;
  // An empty log is a success with size 0; the size comes back as the bytes actually delivered.
  EXPECT_EQ(unit->GetObjPara(kSendLog, size, at, 0), QB_OK);
  EXPECT_EQ(size, 0u);
  // The unit without a row answers the per-unit values only.
  EXPECT_EQ(ReadFrom(rowless, kStatusWord, word), QB_OK);
  // Frame counters live in the mover row, so without a row there is nothing to answer from.
  EXPECT_EQ(ReadFrom(rowless, kFramesSent, count), QB_DEV_INVALIDSTATE);
  uint8_t reg[4];
  EXPECT_EQ(ReadFrom(rowless, 0x0308037A, reg), QB_DEV_INVALIDSTATE);
  // An unknown id is reported as unknown even without a row: the id is looked up before the row is
  // tested.
  EXPECT_EQ(ReadFrom(rowless, 0x03080599, reg), QB_DEV_UNKNOWNPARA);
  uint8_t address = 0;
  EXPECT_EQ(ReadFrom(unit, 0x0308036D, address), QB_OK);
  EXPECT_EQ(address, 255u);
}

TEST_F(LypSystemsTest, CommandsAndTheTimedValueReachTheNodeThroughParameterWrites) {
  AddPart({&AddModule(16, kTask1)});
  AddMover(0x03040001);
  LypBaseUnitInterface* unit = AddUnit(kTask1, 0x03040001);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  ToOp(unit, 0x03070001);
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(unit->SetObjPara(kDispatchCommand, sizeof payload, payload, 0), QB_OK);
  // The written size is the length of the command's payload, so it may differ from one write to
  // the next.
  ASSERT_EQ(unit->SetObjPara(kDispatchCommand, 3, payload, 0), QB_OK);
  std::vector<uint8_t> tooLong(29, 1);
  EXPECT_EQ(unit->SetObjPara(kDispatchCommand, 29, tooLong.data(), 0), QB_DEV_INVALIDVALUE);
  // 0x10005 cut to 16 bits would be 5, a valid length. The size must therefore be tested before it
  // is narrowed for the request.
  std::vector<uint8_t> huge(0x10005, 1);
  EXPECT_EQ(unit->SetObjPara(kDispatchCommand, uint32_t(huge.size()), huge.data(), 0), QB_DEV_INVALIDVALUE);
  uint32_t sequence = 0;
  EXPECT_EQ(ReadFrom(unit, kLastSequence, sequence), QB_OK);
  // Only the two accepted commands were counted.
  EXPECT_EQ(sequence, 2u);
  // Queue A as the parameter reads it: capacity x 8 bytes.
  LypQueueItem items[8] = {};
  uint32_t size = 8;
  void* at = items;
  // A buffer that is too small is refused, but the needed size comes back: 8 items x 8 bytes = 64.
  // The next call uses it as it stands.
  EXPECT_EQ(unit->GetObjPara(kQueueA, size, at, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 64u);
  ASSERT_EQ(unit->GetObjPara(kQueueA, size, at, 0), QB_OK);
  // The write gave payload alone; the interface itself added command 2 and the flags that lead to
  // queue A.
  EXPECT_EQ(items[0].command, 2u);
  EXPECT_EQ(items[0].sequence, 1u);
  EXPECT_EQ(items[1].sequence, 2u);
  // Both buffer ids answer the same bytes.
  std::vector<uint8_t> first(16 * 64), second(16 * 64);
  size = uint32_t(first.size());
  at = first.data();
  ASSERT_EQ(unit->GetObjPara(kFrameBuffers, size, at, 0), QB_OK);
  at = second.data();
  ASSERT_EQ(unit->GetObjPara(kFrameBuffersAgain, size, at, 0), QB_OK);
  EXPECT_EQ(first, second);
  // Payload begins at offset 36 of a 64-byte buffer, and its first byte was 1.
  EXPECT_EQ(first[uint64_t{items[0].bufferSlot} * 64 + 36], 1u);

  // The timed value is handed over once per pending count.
  const float value = 2.0f, duration = 0.5f;
  // Value and duration are only stored by these writes; the trigger hands them over. As no cycle
  // takes the request, the second trigger finds it pending.
  ASSERT_EQ(unit->SetObjPara(kTimedValue, 4, &value, 0), QB_OK);
  ASSERT_EQ(unit->SetObjPara(kDuration, 4, &duration, 0), QB_OK);
  EXPECT_EQ(unit->SetObjPara(kTriggerTimedValue, 0, nullptr, 0), QB_OK);
  EXPECT_EQ(unit->SetObjPara(kTriggerTimedValue, 0, nullptr, 0), QB_DEV_BUSY);
  const LypTimedValue& timed = *baseUnits->TimedValue(0);
  EXPECT_EQ(timed.pending, 1u);
  EXPECT_EQ(timed.requestedValue, 2.0f);
  EXPECT_EQ(timed.requestedDuration_s, 0.5f);
}

}  // namespace
}  // namespace lyptest

namespace lyptest {
namespace {

TEST_F(LypSystemsTest, ASecondStartUpBuildsEverythingAnew) {
  FakeLypModule& a = AddModule(16, kTask1);
  FakeLypModule& b = AddModule(17, kTask1);
  AddPart({&a, &b});
  AddMover(0x03040001);
  LypBaseUnitInterface* unit = AddUnit(kTask1, 0x03040001, 2);
  // Taken before the first start-up, as the count to which the interface must return.
  const uint32_t refs = unit->AddRef() - 1;
  unit->Release();
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  DestroySystems();
  EXPECT_EQ(unit->Node(), nullptr);
  // No reference is left behind, so the second start-up begins from the same state.
  EXPECT_EQ(unit->AddRef() - 1, refs);
  unit->Release();

  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  // One record for each start-up, and the module must point to the new one, as the old block is
  // gone.
  EXPECT_EQ(a.attachments, 2u);
  EXPECT_EQ(a.record, moduleSystem->Record(0));
  EXPECT_EQ(b.record, moduleSystem->Record(1));
  // Still one range, one unit and one group: nothing from the first start-up is carried over and
  // counted twice.
  EXPECT_EQ(moduleSystem->GetRanges()->Size(), 1u);
  EXPECT_EQ(baseUnits->GetRanges()->Size(), 1u);
  EXPECT_EQ(baseUnits->UnitCount(), 1u);
  EXPECT_EQ(groups->GroupCount(), 1u);
  ASSERT_NE(unit->Node(), nullptr);
  // The node leads to the new system and not to the destroyed one.
  EXPECT_EQ(unit->Node()->system, baseUnits);
  EXPECT_EQ(unit->Node()->moverRow, 0u);
}

}  // namespace
}  // namespace lyptest
