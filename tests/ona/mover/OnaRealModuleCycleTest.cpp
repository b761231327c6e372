// The mover system's cycle over Ona module objects of the module class
// (code 1025) instead of the world's fixture modules: their type record
// gives length and margins, the module table binds their rows, each holds
// an OnaModuleDrive record, and their Ona sensor evaluation answers the
// scripted mover position on the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "modules/interfaces/RecordingMembers.h"
#include "modules/support/ModuleRowSupport.h"
#include "ona/mover/OnaMoverWorld.h"

namespace onamovertest {
namespace {

namespace Pid = Core::QbCom::OnaMoverPid;
using RealOna = Core::QbCom::OnaModule<Core::OnaModule_TypeInfo>;

class OnaRealModuleCycle : public OnaMoverWorld {
 protected:
  static constexpr uint32_t kReal = 6;
  static void SetUpTestSuite() { Core::ModuleTypeTable::Build(); }

  void SetUp() override {
    creators = moduletest::kMemberCreators;
    creators.createOnaSensorEvaluation = &moduletest::MakeRecordingOna;
    InstallModuleMemberCreators(&creators);
    UnitWorld::SetUp();
    MakeUnit();
    const uint8_t on = 1;
    ASSERT_EQ(unit->SetObjPara(0x03080349, 1, &on, 0), QB_OK);
    ASSERT_EQ(ToPreop(), QB_OK);
    access = unit;
    auto* made = NewComponentObject<Core::Part>();
    made->AddRef();
    parts.push_back(made);
    made->SetObjectId(kPartId);
    made->SetObjectName("PartA");
    part = made;
    for (uint32_t i = 0; i < kReal; ++i) {
      // Each module's evaluation answers from its own log.
      moduletest::CurrentLog() = &logs.emplace_back();
      real.push_back(moduletest::MakeModuleOfCode(1025));
      ASSERT_NE(real.back(), nullptr);
      IMotorModule* motor = real.back()->Motor();
      real.back()->Object()->SetObjectId(0x03050011 + i);
      motor->GetConfigRecord()->positionIndex = i;
      access->GetRegistry()->AddModule(motor);
      IPart* asPart = made;
      ASSERT_EQ(asPart->AddModule(real.back()->Handle()), QB_OK);
      ASSERT_EQ(real.back()->Handle()->LinkPart(asPart), QB_OK);
      OnaModuleDrive& drive = drives.emplace_back(&commutation, static_cast<uint16_t>(i));
      drive.SetDataPointers(&words[i][0], &words[i][1], &words[i][2], &words[i][3]);
      drive.Attach(motor, 0);
      ASSERT_TRUE(motor->AttachRecord(kDriveRecordKind, &drive));
      ASSERT_EQ(motor->GetLink(kDriveRecordKind), &drive);
    }
    moduletest::CurrentLog() = nullptr;
    made->SortModules();
    ASSERT_TRUE(made->CheckModuleOrder());
    // The start-up's step: every module its row.
    moduleTable.Initialize(access->GetRegistry());
    ASSERT_EQ(moduleTable.RowCount(), kReal);
    BuildTrack(topology, kTrackId, made);
    ASSERT_EQ(topology.ModuleCount(), kReal);
    access->GetRegistry()->SetLogger(&logger);
    OnaMover::ArmOneTimeClear();
  }
  void TearDown() override {
    access->GetRegistry()->SetLogger(nullptr);
    access->GetRegistry()->moduleTable = nullptr;
    OnaMoverWorld::TearDown();
    for (auto& module : real) module->Motor()->AttachRecord(kDriveRecordKind, nullptr);
    real.clear();
    InstallModuleMemberCreators(nullptr);
  }

  // One cycle with the mover at x on the track: each module's evaluation
  // reads it where it is on that module.
  void CycleAt(double x) {
    for (uint32_t i = 0; i < kReal; ++i) {
      logs[i].preparedPosition = static_cast<float>(topology.TrackToModulePosition(i, x));
      logs[i].Clear();
    }
    System().Cycle();
  }
  std::vector<uint32_t> Active(OnaMover* mover) {
    const OnaTarget& t = *mover->GetTarget();
    return std::vector<uint32_t>(t.moduleIndices, t.moduleIndices + t.moduleCount);
  }
  IMotorModule& Module(uint32_t i) { return *real[i]->Motor(); }

  ModuleMemberCreators creators{};
  std::deque<moduletest::CallLog> logs;
  std::vector<std::unique_ptr<moduletest::AnyModule>> real;
  std::deque<OnaModuleDrive> drives;
  uint16_t words[kReal][4] = {};
  ModuleTable moduleTable;
  coretest::CapturingLogger logger;
};

// The type record's range reaches 275 mm beyond each end of a 170 mm
// module, so a mover is on several modules at once; each module joins
// 10 mm inside its range and leaves 12 mm outside it, in both directions.
TEST_F(OnaRealModuleCycle, PlacementThenTheModulesHandTheMoverOnWithTheHysteresis) {
  const double L = Module(0).GetLength();
  const double lo = Module(0).GetLowerMargin();
  const double hi = Module(0).GetUpperMargin();
  ASSERT_GT(L, 50.0);
  EXPECT_DOUBLE_EQ(topology.Length(), kReal * L);
  const double start = std::floor(L * 0.5);
  OnaMover* mover = MakeMover(kMoverId, "Mover1");
  const float startAt = static_cast<float>(start);
  ASSERT_EQ(mover->SetObjPara(Pid::StartPosition, sizeof startAt, &startAt, 0), QB_OK);
  ASSERT_EQ(SetUpSystem(), QB_OK);
  CycleAt(start);
  ASSERT_TRUE(System().IsPlaced());
  const OnaTarget& target = *mover->GetTarget();
  // Placed on every module whose range holds the start position.
  std::vector<uint32_t> placed;
  for (uint32_t k = 0; k < kReal; ++k)
    if (Module(k).IsPositionOnModule(start - k * L)) placed.push_back(k);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(Active(mover), placed);
  EXPECT_EQ(target.present, 1);
  EXPECT_EQ(target.trackPosition, startAt);
  EXPECT_TRUE(logs[0].calls.empty());  // the placement cycle reads nothing

  // Read through each active module's own evaluation and conversion.
  CycleAt(start + 1.0);
  for (uint32_t k = 0; k < kReal; ++k) {
    const bool active = std::count(placed.begin(), placed.end(), k) != 0;
    EXPECT_EQ(logs[k].Joined(), active ? "ProcessSensors PreparePositionRecord" : "") << k;
  }
  EXPECT_NEAR(target.trackPosition, start + 1.0, 1e-3);
  EXPECT_NEAR(mover->Input()->ActPosition, start + 1.0, 1e-3);

  // Forward 1 mm a cycle to the middle of the last module.
  const double end = (kReal - 1) * L + start;
  std::vector<double> joined(kReal, 0.0), left(kReal, 0.0);
  std::vector<uint32_t> before = Active(mover);
  for (double x = start + 1.0; x <= end; x += 1.0) {
    CycleAt(x);
    const std::vector<uint32_t> now = Active(mover);
    for (uint32_t k = 0; k < kReal; ++k) {
      const bool was = std::count(before.begin(), before.end(), k) != 0;
      const bool is = std::count(now.begin(), now.end(), k) != 0;
      if (!was && is) joined[k] = x;
      if (was && !is) left[k] = x;
    }
    for (size_t i = 1; i < now.size(); ++i) ASSERT_EQ(now[i], now[i - 1] + 1) << x;
    ASSERT_NEAR(target.trackPosition, x, 1e-3) << x;
    ASSERT_NEAR(mover->Input()->ActTrackPosition, x, 1e-3) << x;
    before = now;
  }
  for (uint32_t k = 0; k < kReal; ++k) {
    const double join = std::floor(k * L - lo - 10.0) + 1.0;
    const double leave = std::ceil(k * L + L + hi + 12.0);
    EXPECT_EQ(joined[k], join > start + 1.0 && join <= end ? join : 0.0) << k;
    EXPECT_EQ(left[k], leave <= end ? leave : 0.0) << k;
  }
  // Back to the start.
  std::vector<double> rejoined(kReal, 0.0), dropped(kReal, 0.0);
  for (double x = end; x >= start; x -= 1.0) {
    CycleAt(x);
    const std::vector<uint32_t> now = Active(mover);
    for (uint32_t k = 0; k < kReal; ++k) {
      const bool was = std::count(before.begin(), before.end(), k) != 0;
      const bool is = std::count(now.begin(), now.end(), k) != 0;
      if (!was && is) rejoined[k] = x;
      if (was && !is) dropped[k] = x;
    }
    ASSERT_NEAR(target.trackPosition, x, 1e-3) << x;
    before = now;
  }
  for (uint32_t k = 0; k < kReal; ++k) {
    const double join = std::ceil(k * L + L + hi + 10.0) - 1.0;
    const double leave = std::floor(k * L - lo - 12.0);
    EXPECT_EQ(rejoined[k], join < end && join >= start ? join : 0.0) << k;
    EXPECT_EQ(dropped[k], leave >= start && leave < end ? leave : 0.0) << k;
  }
  EXPECT_EQ(Active(mover), placed);
  EXPECT_EQ(target.present, 1);
  for (const coretest::Report& r : logger.reports) EXPECT_NE(r.id, 9072u);
}

}  // namespace
}  // namespace onamovertest
