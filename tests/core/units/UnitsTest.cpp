// The mover processing unit and the I/O processing unit of a line: their
// interfaces, lists and cycle steps, and how the mover list changes while
// the unit is in OP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IoProcessingUnit.h"
#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/MoverProcessingUnit.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeProcessingLine.h"
#include "core/fakes/FakeTrackModel.h"
#include "core/fakes/NeighbourFakes.h"
#include "framework/object/ObjectMemory.h"
#include "qb/AllocationCounter.h"
#include "server/Runtime.h"

namespace coretest {
namespace {

using Strings = std::vector<std::string>;

// Creates the unit as a component object and holds one reference to it for the whole test. A
// derived fixture has to call this SetUp before its own steps, because the unit pointer is null
// until then.
template <typename Unit>
class UnitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = NewComponentObject<Unit>();
    unit->AddRef();
    unit->SetObjectName("Unit");
  }
  void TearDown() override {
    // The way down goes one state at a time, and targets the unit has already reached are skipped.
    // A unit left in PREOP thus makes only the step to INIT, and one still in INIT makes none.
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      if (State() > target) unit->SetObjState(target, &runtime.server, nullptr);
    }
    // Release returns the references that remain. Zero shows that the test gave back each
    // interface it queried; a forgotten Release in a test body fails here.
    EXPECT_EQ(unit->Release(), 0u);
  }
  uint32_t State() {
    uint32_t state = 0;
    unit->GetObjState(&state);
    return state;
  }
  QbResult MoveUp(uint32_t state) {
    // States already reached are passed over, so MoveUp(OP) from SAFEOP makes a single transition.
    // The first failing transition ends the climb and its result is returned.
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
      if (s > state) break;
      if (State() >= s) continue;
      const QbResult r = unit->SetObjState(s, &runtime.server, nullptr);
      if (QbFailed(r)) return r;
    }
    return QB_OK;
  }
  // QueryInterface answers: id -> expected result.
  void ExpectInterfaces(const std::vector<std::pair<QbGuid, bool>>& cases) {
    for (const auto& [iid, answered] : cases) {
      // The pointer starts out non-null, so a refused query passes only if QueryInterface itself
      // clears it.
      void* out = unit;
      EXPECT_EQ(unit->QueryInterface(iid, &out), answered ? QB_OK : QB_DEV_NOIFACE);
      EXPECT_EQ(out != nullptr, answered);
      if (out) static_cast<IBaseInterface*>(out)->Release();
    }
  }

  qbstandin::Runtime runtime;
  CallLog log;
  FakeProcessingLine line;
  Unit* unit = nullptr;
};

// --- mover processing unit ------------------------------------------------------------

class MoverUnitTest : public UnitFixture<Core::MoverProcessingUnit> {
 protected:
  void SetUp() override {
    // The base SetUp comes first because it creates the unit that the setters below work on.
    UnitFixture::SetUp();
    unit->SetLine(&line);
    unit->SetMoverDetection(&detection);
    unit->SetModulePositionTables(&tables);
    // The movers are added before any state change, so they enter the list at once, at index 0 to
    // 2, instead of waiting as they would in OP.
    for (uint32_t i = 0; i < 3; ++i) {
      movers[i].objectId = 0x300 + i;
      unit->AddMover(&movers[i]);
    }
  }
  // Returns a copy, so a list taken before a change can be compared with the one after it.
  std::vector<MoverInterface*> List() {
    SdkVector<MoverInterface*>* list = unit->GetMoverList();
    return std::vector<MoverInterface*>(list->begin(), list->end());
  }

  // Both fakes are given the same log from the base fixture, which is constructed before them. A
  // test can therefore check the order of calls across the two neighbours.
  FakeDetection detection{log};
  FakePositionTables tables{log};
  FakeMover movers[3];
  FakeMover stranger;
};

TEST_F(MoverUnitTest, AnswersItsHandleAndParameterPointer) {
  ExpectInterfaces({{IID_IBaseInterface, true},
                    {IID_IComponentObject, true},
                    {IID_IMoverProcessingUnitHandle, true},
                    {IID_IParameterPointer, true},
                    {IID_IIoProcessingUnitHandle, false},
                    {IID_IAdiImage, false}});
  void* out = nullptr;
  ASSERT_EQ(unit->QueryInterface(IID_IMoverProcessingUnitHandle, &out), QB_OK);
  auto* handle = static_cast<IMoverProcessingUnitHandle*>(out);
  // The cast makes the compiler compare the addresses of the same base part; the handle and the
  // processing interface need not share an address within the unit.
  EXPECT_EQ(handle->GetProcessingInterface(), static_cast<MoverProcessingInterface*>(unit));
  EXPECT_NE(handle->TryLockOp(), QB_OK);  // not in OP
  handle->Release();
}

TEST_F(MoverUnitTest, ItsParametersAreTheVersionsAndItsPointerTheDataAreasOnly) {
  char text[16] = {};
  uint32_t size = sizeof text;
  void* data = text;
  EXPECT_EQ(unit->GetObjPara(0x3080287, size, data, 0), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
  size = 4;
  EXPECT_EQ(unit->GetObjPara(0x1234, size, data, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(unit->GetObjPara(0x3080287, size, data, 1), QB_DEV_SELECTOR);
  void* pointer = nullptr;
  size = 16;
  EXPECT_EQ(unit->GetObjParaPtr(0x3080510, size, &pointer), QB_DEV_UNKNOWNPARA);
  // GetObjPara answered this same id above: the version can be copied out, but no pointer to it is
  // handed out.
  EXPECT_EQ(unit->GetObjParaPtr(0x3080287, size, &pointer), QB_DEV_UNKNOWNPARA);
}

// A removed mover's entry is set to null and the list keeps its length, so the movers behind it
// keep their index. A second removal finds no match and returns false, and adding null does not
// lengthen the list.
TEST_F(MoverUnitTest, RemovingLeavesAnEmptyEntryAndAStrangerChangesNothing) {
  const std::vector<MoverInterface*> before = List();
  EXPECT_FALSE(unit->RemoveMover(&stranger));
  EXPECT_FALSE(unit->RemoveMover(nullptr));
  EXPECT_EQ(List(), before);
  EXPECT_TRUE(unit->RemoveMover(&movers[1]));
  EXPECT_EQ(List(), (std::vector<MoverInterface*>{&movers[0], nullptr, &movers[2]}));
  EXPECT_FALSE(unit->RemoveMover(&movers[1]));
  unit->AddMover(nullptr);
  EXPECT_EQ(List().size(), 3u);
}

TEST_F(MoverUnitTest, CycleStepsHandTheLineIndexAndTheListToTheNeighbours) {
  // The index is changed after SetLine was called in SetUp, so the unit has to ask the line for it
  // during the cycle step for the 4 to arrive.
  line.lineIndex = 4;
  unit->RemoveMover(&movers[0]);
  unit->CycleMovers();
  unit->CycleMoverUpdates();
  EXPECT_EQ(log.Names(), (Strings{"Detection.CyclicMoverUpdate", "Tables.RunMoverUpdates"}));
  for (const Call& call : log.All()) {
    EXPECT_EQ(call.a, 4u);  // selects the line's records
    EXPECT_EQ(call.b, 2u);  // the empty entry is not a mover
  }
}

// First the line is there and both neighbours are missing, then the neighbours are back and the
// line is missing. Either gap alone must keep the log empty.
TEST_F(MoverUnitTest, WithoutLineOrNeighboursTheCycleStepsDoNothing) {
  unit->SetMoverDetection(nullptr);
  unit->SetModulePositionTables(nullptr);
  unit->CycleMovers();
  unit->CycleMoverUpdates();
  unit->SetMoverDetection(&detection);
  unit->SetModulePositionTables(&tables);
  unit->SetLine(nullptr);
  unit->CycleMovers();
  unit->CycleMoverUpdates();
  EXPECT_TRUE(log.All().empty());
}

// In OP the list stays fixed for the cycle steps, and changes are queued until the transition to
// SAFEOP applies them. RemoveMover still answers at once: true for a listed mover, false for one
// already queued for removal or unknown.
TEST_F(MoverUnitTest, InOpChangesWaitUntilTheUnitLeavesOp) {
  ASSERT_EQ(MoveUp(QB_STATE_OP), QB_OK);
  FakeMover late;
  EXPECT_TRUE(unit->RemoveMover(&movers[0]));
  EXPECT_FALSE(unit->RemoveMover(&movers[0]));  // already on its way out
  EXPECT_FALSE(unit->RemoveMover(&stranger));
  unit->AddMover(&late);
  // One removal and one addition are waiting; the two refused removals queued nothing.
  EXPECT_EQ(unit->PendingChanges(), 2u);
  EXPECT_EQ(List(), (std::vector<MoverInterface*>{&movers[0], &movers[1], &movers[2]}));
  unit->CycleMovers();
  EXPECT_EQ(log.All().back().b, 3u);

  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(unit->PendingChanges(), 0u);
  // The removal empties entry 0, and the late mover is appended at index 3 rather than filling
  // that gap.
  EXPECT_EQ(List(), (std::vector<MoverInterface*>{nullptr, &movers[1], &movers[2], &late}));
  // Out of OP the removal works directly on the list. It also takes out the pointer to a local
  // mover that is destroyed before TearDown moves the unit on.
  EXPECT_TRUE(unit->RemoveMover(&late));
  EXPECT_EQ(List().back(), nullptr);
}

TEST_F(MoverUnitTest, AMoverAddedAndRemovedInOpNeverReachesTheList) {
  ASSERT_EQ(MoveUp(QB_STATE_OP), QB_OK);
  FakeMover passing;
  unit->AddMover(&passing);
  // The mover is not in the list yet, so the removal has to find it among the waiting additions.
  // Both cancel out: after OP there are three entries, without even an empty fourth.
  EXPECT_TRUE(unit->RemoveMover(&passing));
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(List(), (std::vector<MoverInterface*>{&movers[0], &movers[1], &movers[2]}));
}

TEST_F(MoverUnitTest, TheCycleStepsAllocateNothing) {
  // The scope opens after SetUp has filled the list, so only the cycle steps are counted. They are
  // called directly, without bringing the unit to OP.
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    unit->CycleMovers();
    unit->CycleMoverUpdates();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

// --- I/O processing unit --------------------------------------------------------------

class IoUnitTest : public UnitFixture<Core::IoProcessingUnit> {
 protected:
  void SetUp() override {
    UnitFixture::SetUp();
    registry.config = &config;
    // The index is set before SetLine, so that the id and the modules added later are based on 2.
    line.lineIndex = 2;
    unit->SetLine(&line);
    unit->SetRegistry(&registry);
  }

  KyrConfigBlock config;
  ObjectRegistry registry;
};

TEST_F(IoUnitTest, AnswersItsHandleAndTheObjectBasesAccessInterfaces) {
  ExpectInterfaces({{IID_IBaseInterface, true},
                    {IID_IComponentObject, true},
                    {IID_IIoProcessingUnitHandle, true},
                    {IID_IParameterPointer, true},
                    {IID_IAdiImage, true},
                    {IID_IMoverProcessingUnitHandle, false},
                    {IID_ICyclic, false}});
  void* out = nullptr;
  ASSERT_EQ(unit->QueryInterface(IID_IIoProcessingUnitHandle, &out), QB_OK);
  auto* handle = static_cast<IIoProcessingUnitHandle*>(out);
  EXPECT_EQ(handle->GetProcessingInterface(), static_cast<IoProcessingInterface*>(unit));
  handle->Release();
}

TEST_F(IoUnitTest, ItsImageRegistryHoldsTheServerFromPreopToInit) {
  // The pointer is fetched once in INIT and used through all transitions: the registry object
  // stays the same, and only its server is set on entering PREOP and cleared on returning to INIT.
  ProcessImageRegistry* images = unit->GetProcessImageRegistry();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->ObjectServer(), nullptr);
  ASSERT_EQ(MoveUp(QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(images->ObjectServer(), &runtime.server);
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(images->ObjectServer(), nullptr);
}

TEST_F(IoUnitTest, ItsIdIsTheLineIndexPlusOne) {
  EXPECT_EQ(unit->Id(), 3u);
  EXPECT_EQ(unit->GetLine(), &line);
  line.lineIndex = 0;
  // SetLine is called again after the index changed, and the id goes from 3 to 1. Index 0 gives id
  // 1, so no line yields id 0.
  unit->SetLine(&line);
  EXPECT_EQ(unit->Id(), 1u);
}

TEST_F(IoUnitTest, AddingGivesTheModuleTheLineIndexAndFilesItsPartOnce) {
  // These part addresses are made up and serve only for comparison; nothing may dereference them.
  auto* partA = reinterpret_cast<Core::Part*>(0x1000);
  auto* partB = reinterpret_cast<Core::Part*>(0x2000);
  FakeMotorModule modules[4];
  Core::Part* parts[] = {partA, partB, partA, nullptr};
  for (uint32_t i = 0; i < 4; ++i) {
    modules[i].part = parts[i];
    unit->AddModule(&modules[i]);
  }
  unit->AddModule(nullptr);
  EXPECT_EQ(unit->GetModuleList()->Size(), 4u);
  for (const FakeMotorModule& m : modules) {
    EXPECT_EQ(m.lineIndex, 2u);
    EXPECT_EQ(m.dataAreaRegistrations, 1u);
  }
  // Four modules bring the parts A, B, A and null. The repeated A and the null are not filed,
  // which leaves A and B in the order of their first appearance.
  ASSERT_EQ(unit->Parts().Size(), 2u);
  EXPECT_EQ(unit->Parts()[0], partA);
  EXPECT_EQ(unit->Parts()[1], partB);

  FakeMotorModule stranger;
  EXPECT_FALSE(unit->RemoveModule(&stranger));
  EXPECT_TRUE(unit->RemoveModule(&modules[1]));
  // As in the mover list, removal empties the entry and keeps the size, so a second removal of the
  // same module finds nothing.
  EXPECT_EQ((*unit->GetModuleList())[1], nullptr);
  EXPECT_EQ(unit->GetModuleList()->Size(), 4u);
  EXPECT_FALSE(unit->RemoveModule(&modules[1]));
}

// Operating mode 0 needs a whole plant (tests/core/iounit).
TEST_F(IoUnitTest, EntersSafeopOnlyWithItsRegistryWithoutModuleIoAndInSimulation) {
  for (uint32_t mode : {1u, 2u}) {
    config.OperationMode = mode;
    unit->SetRegistry(nullptr);
    ASSERT_EQ(MoveUp(QB_STATE_PREOP), QB_OK);
    // The refused transition leaves the unit in PREOP, so the same call can succeed once the
    // registry is set.
    EXPECT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_DEV_INVALIDSTATE) << mode;
    unit->SetRegistry(&registry);
    EXPECT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK) << mode;
    EXPECT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK) << mode;
    EXPECT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK) << mode;
    // Ending in PREOP lets the next mode start from there; MoveUp then has nothing to do.
    EXPECT_EQ(unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK) << mode;
  }
}

TEST_F(IoUnitTest, TheFirstInputCallMarksTheGroupLeadersAndNoOutputIsWritten) {
  config.OperationMode = 1;
  FakeMotorModule modules[3];
  for (FakeMotorModule& m : modules) {
    m.taskObjectId = 0x02010010;
    registry.AddModule(&m);
  }
  ModuleTable table;
  // The unit knows only the registry, so the table has to be reachable through it after this call
  // for the marking to show up in row 0.
  table.Initialize(&registry);
  SdkVector<ProcessingRange> ranges;
  // Both bounds belong to the range: 0 to 2 covers the three modules, and a single module is
  // written as (0, 0).
  ranges.PushBack(MakeProcessingRange(0, 2));
  EXPECT_FALSE(unit->RangesMarked());
  unit->CycleInput(0, &ranges);
  EXPECT_TRUE(unit->RangesMarked());
  EXPECT_TRUE(table.ReadStatusWord(*table.Handle(0)) & ModuleStatus::GroupLeader);

  // The mark is taken away by hand to show that marking happens once: the second input call must
  // not set it again.
  table.ClearStatusBits(*table.Handle(0), ModuleStatus::GroupLeader);
  unit->CycleInput(0, &ranges);
  EXPECT_FALSE(table.ReadStatusWord(*table.Handle(0)) & ModuleStatus::GroupLeader);
  EXPECT_FALSE(unit->AreModulesReady());
  unit->CycleOutput(0, &ranges);
  for (uint32_t row = 0; row < 3; ++row) {
    EXPECT_FALSE(table.ReadStatusWord(*table.Handle(row)) & ModuleStatus::GroupLeader) << row;
  }
}

TEST_F(IoUnitTest, WithoutAnInitialisedTableTheFirstInputCallMarksNothing) {
  config.OperationMode = 1;
  SdkVector<ProcessingRange> ranges;
  ranges.PushBack(MakeProcessingRange(0, 0));
  ModuleTable table;  // not initialised
  registry.moduleTable = &table;
  unit->CycleInput(0, &ranges);
  // The flag records that the first call was made, not that a row was marked, so it is set even
  // without a usable table.
  EXPECT_TRUE(unit->RangesMarked());
  unit->SetRegistry(nullptr);
  // With neither registry nor ranges the call just has to return.
  unit->CycleInput(0, nullptr);
}

TEST_F(IoUnitTest, TheCycleStepsAllocateNothing) {
  config.OperationMode = 1;
  FakeMotorModule module;
  module.taskObjectId = 0x02010010;
  registry.AddModule(&module);
  ModuleTable table;
  table.Initialize(&registry);
  SdkVector<ProcessingRange> ranges;
  ranges.PushBack(MakeProcessingRange(0, 0));
  // Everything that fills containers is done before the scope opens. The first CycleInput, which
  // does the marking, falls inside it and must not allocate either.
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    unit->CycleInput(0, &ranges);
    unit->CycleOutput(0, &ranges);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
}  // namespace coretest
