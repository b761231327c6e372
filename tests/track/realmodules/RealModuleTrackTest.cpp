// Parts and a track over motor module objects of the module classes, as the
// runtime makes them: the modules register through their IModuleHandle, the
// part sorts and checks them by their position index and measures them by
// their gaps and lengths, and the track's topology places them and follows
// a mover from one module to the next by the modules' own on-module test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/support/ModuleRowSupport.h"
#include "track/part/TrackModelWorld.h"

namespace trackmodeltest {
namespace {

constexpr uint32_t kPartId = 0x05000011;
constexpr uint32_t kTrackId = 0x05030011;
constexpr uint32_t kFirstModuleId = 0x04000021;

Core::Part* PartObjectOfView(PartInterface* view) { return static_cast<Core::Part*>(view); }

// The test support's creators, with the part link the module file installs.
ModuleMemberCreators CreatorsWithPartLink() {
  ModuleMemberCreators creators = moduletest::kMemberCreators;
  creators.partObjectOf = &PartObjectOfView;
  return creators;
}
const ModuleMemberCreators kCreators = CreatorsWithPartLink();

using CodeTwo = Core::QbCom::StandardModule<Core::MT0002_TypeInfo>;

ObjectLogger* ReportLoggerOf(IMotorModule* motor) {
  return static_cast<CodeTwo*>(static_cast<Core::QbCom::MotorModuleBase*>(motor))->ReportLogger();
}

class RealModules : public TrackModelWorld {
 protected:
  static void SetUpTestSuite() { Core::ModuleTypeTable::Build(); }
  void SetUp() override {
    InstallModuleMemberCreators(&kCreators);
    TrackModelWorld::SetUp();
  }
  void TearDown() override {
    TrackModelWorld::TearDown();
    modules.clear();
    InstallModuleMemberCreators(nullptr);
  }

  // A module of the type code with that position index and gap before it,
  // under the next object id.
  moduletest::AnyModule& MakeModule(uint32_t code, uint32_t positionIndex, double gap = 0.0) {
    std::unique_ptr<moduletest::AnyModule> module = moduletest::MakeModuleOfCode(code);
    EXPECT_NE(module, nullptr);
    module->Object()->SetObjectId(kFirstModuleId + static_cast<uint32_t>(modules.size()));
    ModuleConfigRecord* record = module->Motor()->GetConfigRecord();
    record->positionIndex = positionIndex;
    record->pid308028B = gap;
    modules.push_back(std::move(module));
    return *modules.back();
  }

  // What the I/O driver does with a module that names the part: it
  // registers and takes its part link.
  static void Register(Core::Part* part, moduletest::AnyModule& module) {
    IPart* asPart = part;
    ASSERT_EQ(asPart->AddModule(module.Handle()), QB_OK);
    ASSERT_EQ(module.Handle()->LinkPart(asPart), QB_OK);
  }

  Core::KyrTrack* MakeTrack(uint8_t closed) {
    InitListBuilder list;
    const PartConfig config{kPartId, 1};
    list.Add(Core::kPidTrackPartConfigs, &config, sizeof config).Add(Core::kPidTrackIsClosed, &closed, 1);
    return static_cast<Core::KyrTrack*>(Create(Core::CLSID_KyrTrack, kTrackId, "Track1", QB_STATE_PREOP, list.Data()));
  }

  // Code 2: 250 mm, on the module strictly between -4 and 254. Registered
  // out of order, with a gap of 2 before the module of index 11.
  Core::Part* MakePartOfThree() {
    InitListBuilder list;
    const float start = 10.0f, end = 5.0f;
    list.Add(Core::kPidPartStartExtension, &start, 4).Add(Core::kPidPartEndExtension, &end, 4);
    Core::Part* part = CreatePart(kPartId, "Part1", list.Data());
    if (!part) return nullptr;
    Register(part, MakeModule(2, 12));
    Register(part, MakeModule(2, 10));
    Register(part, MakeModule(2, 11, 2.0));
    return part;
  }

  std::vector<std::unique_ptr<moduletest::AnyModule>> modules;
};

TEST_F(RealModules, ThePartSortsChecksAndMeasuresItsModules) {
  Core::Part* part = MakePartOfThree();
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->Modules().Size(), 3u);
  for (const auto& module : modules) {
    EXPECT_EQ(module->Motor()->GetPart(), part);
    EXPECT_EQ(ReportLoggerOf(module->Motor()), part->MessageLogger());
  }
  EXPECT_FALSE(part->CheckModuleOrder());
  part->SortModules();
  ASSERT_TRUE(part->CheckModuleOrder());
  EXPECT_EQ(part->Modules()[0], modules[1]->Motor());
  EXPECT_EQ(part->Modules()[1], modules[2]->Motor());
  EXPECT_EQ(part->Modules()[2], modules[0]->Motor());
  // The list the unit hands to the lines follows the same order.
  IPart* asPart = part;
  for (uint32_t i = 0; i < 3; ++i) {
    IModuleHandle* handle = nullptr;
    ASSERT_EQ(asPart->GetModule(i, &handle), QB_OK);
    EXPECT_EQ(handle, modules[(i + 1) % 3]->Handle()) << i;
    if (handle) handle->Release();
  }
  // 10 + 250 + (2 + 250) + 250 + 5.
  EXPECT_DOUBLE_EQ(part->GetLength(), 767.0);
  EXPECT_DOUBLE_EQ(part->GetPartInfo().partLength, 767.0);

  // An index that repeats breaks the order.
  Register(part, MakeModule(2, 12));
  part->SortModules();
  EXPECT_FALSE(part->CheckModuleOrder());
}

TEST_F(RealModules, AModuleThatLeavesIsNoLongerMeasuredAndMayBeDestroyed) {
  Core::Part* part = MakePartOfThree();
  ASSERT_NE(part, nullptr);
  IPart* asPart = part;
  ASSERT_EQ(asPart->RemoveModule(modules[2]->Handle()), QB_OK);
  modules[2].reset();
  ASSERT_EQ(part->Modules().Size(), 2u);
  EXPECT_DOUBLE_EQ(part->GetLength(), 515.0);
  part->SortModules();
  // 10 and 12 are not consecutive.
  EXPECT_FALSE(part->CheckModuleOrder());
  IModuleHandle* handle = nullptr;
  EXPECT_EQ(asPart->GetModule(2, &handle), QB_OK);
  EXPECT_EQ(handle, nullptr);
}

struct Step {
  const char* what;
  uint8_t closed;
  uint32_t module;     // current module index
  uint32_t neighbour;  // neighbour module index the module side named
  double position;     // on the current module
  bool valid;
  uint32_t moduleAfter;
  double trackPosition;
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.what; }

class RealModuleSteps : public RealModules, public ::testing::WithParamInterface<Step> {};

// Module track starts 10, 262, 512 on a track of 767.
TEST_P(RealModuleSteps, TheModulesOwnBoundsDecideTheStep) {
  const Step& s = GetParam();
  Core::Part* part = MakePartOfThree();
  ASSERT_NE(part, nullptr);
  part->SortModules();
  Core::KyrTrack* track = MakeTrack(s.closed);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(MoveTo(track, QB_STATE_SAFEOP), QB_OK);
  TrackTopology& topology = track->Topology();
  ASSERT_EQ(topology.ModuleCount(), 3u);
  EXPECT_DOUBLE_EQ(topology.Length(), 767.0);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(topology.ModuleIndexById(part->Modules()[i]->GetObjectId()), i);

  MoverPositionState state{};
  state.currentModuleIndex = s.module;
  state.neighbourModuleIndex = s.neighbour;
  state.valid = 1;
  topology.UpdateFromModulePosition(&state, s.position);
  EXPECT_EQ(state.valid != 0, s.valid);
  EXPECT_EQ(state.currentModuleIndex, s.moduleAfter);
  EXPECT_LT(state.currentModuleIndex, topology.ModuleCount());
  EXPECT_DOUBLE_EQ(state.trackPosition, s.trackPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealModuleSteps,
    ::testing::Values(Step{"StaysBelowTheUpperBound", 0, 0, 1, 253.9, true, 0, 263.9},
                      Step{"StepsAtTheUpperBound", 0, 0, 1, 254.0, true, 1, 264.0},
                      Step{"StepsBackAtTheLowerBound", 0, 1, 0, -4.0, true, 0, 258.0},
                      Step{"ANeighbourOnTheOtherSideIsNoStep", 0, 1, 0, 254.0, false, 1, 516.0},
                      Step{"LostOffTheOpenEnd", 0, 2, 3, 258.0, false, 2, 770.0},
                      Step{"LostBeforeTheOpenStart", 0, 0, 3, -12.0, false, 0, -2.0},
                      Step{"WrapsOntoTheFirstModule", 1, 2, 0, 258.0, true, 0, 3.0},
                      Step{"WrapsBackOntoTheLastModule", 1, 0, 2, -12.0, true, 2, 765.0}),
    [](const ::testing::TestParamInfo<Step>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace trackmodeltest
