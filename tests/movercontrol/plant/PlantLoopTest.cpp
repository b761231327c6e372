// The controller core closing the loop around masses on a line, one task:
// two movers driven by their axes reach their targets and rest there; a
// position gain written in OP acts from the next cycle; control areas switch
// a passing mover's parameter set and back; an area giving a container the
// group holds no records for leaves the mover on its default set; coupled
// movers take their master's force; two filter stages run in a chain; a
// placed mover's actual position is right from the first cycle after its
// placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "movercontrol/plant/PlantFixture.h"

namespace planttest {
namespace {

constexpr uint32_t kContainerA = 0x06010001;
constexpr uint32_t kContainerB = 0x06010101;
constexpr uint32_t kContainerC = 0x06010201;
constexpr uint32_t kHold = 400;

qbstandin::HarnessConfig OneTask() {
  qbstandin::HarnessConfig config;
  config.mode = qbstandin::HarnessMode::SingleTask;
  return config;
}

class PlantLoop : public Plant {};

TEST_F(PlantLoop, TwoMoversOfOneTaskReachTheirTargetsAndRest) {
  MakeContainer(kContainerA);
  PlantMover& a = AddMover(kTaskId, 100.0, kContainerA);
  PlantMover& b = AddMover(kTaskId, 600.0, kContainerA);
  const Trapezoid moveA{100.0, 350.0}, moveB{600.0, 420.0};
  Start({MoveScript(moveA, kHold), MoveScript(moveB, kHold)});
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ControllerGroup& group = GroupOf(a);
  EXPECT_EQ(&group, &GroupOf(b));
  EXPECT_EQ(group.MoverCount(), 2u);

  double maxError[2] = {};
  const uint32_t moveCycles = static_cast<uint32_t>(std::max(moveA.Duration(), moveB.Duration()) / kCycle) + 1;
  for (uint32_t k = 0; k < kHold + moveCycles + 4000; ++k) {
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    if (k < kHold) continue;
    // The set point the controller took this cycle against where the mass is.
    for (int i = 0; i < 2; ++i) {
      const PlantMover& m = i == 0 ? a : b;
      maxError[i] = std::max(maxError[i], std::fabs(RecordOf(m).TargetPosition - m.x));
    }
  }
  EXPECT_NEAR(a.x, 350.0, 0.01);
  EXPECT_NEAR(b.x, 420.0, 0.01);
  EXPECT_NEAR(a.v, 0.0, 0.5);
  EXPECT_NEAR(b.v, 0.0, 0.5);
  // The set point of each cycle against the mass after it: below 0.5 mm
  // (one cycle of 500 mm/s is 0.125 mm of it).
  EXPECT_LT(maxError[0], 0.5);
  EXPECT_LT(maxError[1], 0.5);
  EXPECT_LT(a.maxForce, 92.4);  // the mover's force limit was never needed
  for (const PlantMover* m : {&a, &b}) {
    EXPECT_EQ(RecordOf(*m).EventCode, 0);
    EXPECT_EQ(RecordOf(*m).OperationMode, 8);
    EXPECT_EQ(m->axis->FailedCalls(), 0u);
    // The axis reads back where the controller has the mover.
    EXPECT_NEAR(m->axis->LastActualPosition(), m->x, 0.01);
  }
  // The group ran on the task's time stamps (100-ns ticks x 100).
  EXPECT_EQ(RecordOf(a).TaskTime, uint64_t(harness.Config().startTicks) * 100 +
                                      (harness.CyclesRun() - 1) * uint64_t(harness.Config().cycleTimeNs));
  RecordProperty("maxFollowingErrorA", std::to_string(maxError[0]));
  RecordProperty("maxFollowingErrorB", std::to_string(maxError[1]));
}

TEST_F(PlantLoop, APositionGainWrittenInOpActsFromTheNextCycle) {
  Container set = MakeContainer(kContainerA);
  PlantMover& m = AddMover(kTaskId, 200.0, kContainerA);
  // Out and, after a pause for the write, back.
  auto script = MoveScript(Trapezoid{200.0, 300.0}, kHold);
  const size_t pause = script.size();
  for (uint32_t k = 0; k < 2000; ++k) script.push_back(script.back());
  auto back = MoveScript(Trapezoid{300.0, 150.0}, 0);
  script.insert(script.end(), back.begin(), back.end());
  Start({script});
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ControllerGroup& group = GroupOf(m);
  const uint32_t slot = m.controller->MoverSlot();
  ASSERT_TRUE(harness.RunCycles(pause + 1000)) << harness.FailureText();
  EXPECT_NEAR(m.x, 300.0, 0.01);

  const double before = group.MoverPosition(slot)->KpPerCycle;
  const double kp = 0.05;
  ASSERT_EQ(WritePara(set.position, kPidPositionKp, kp), QB_OK);
  PositionParameterRecord published{};
  ASSERT_TRUE(group.LoadRecord(StateOf(m).RequestedParameterSetIndex.load(), published));
  EXPECT_NE(published.KpPerCycle, before);
  // Published, not yet taken: the running cycle's record is unchanged.
  EXPECT_EQ(group.MoverPosition(slot)->KpPerCycle, before);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  EXPECT_EQ(group.MoverPosition(slot)->KpPerCycle, published.KpPerCycle);
  EXPECT_DOUBLE_EQ(published.KpPerCycle, kp / kCycle);
  // The way back runs on the new gain and ends at its target.
  ASSERT_TRUE(harness.RunCycles(4000)) << harness.FailureText();
  EXPECT_NEAR(m.x, 150.0, 0.01);
  EXPECT_EQ(RecordOf(m).EventCode, 0);
}

// Container A (the default) and B, whose velocity gain is half of A's; an
// area [250, 330] gives B. The mover passes it on its way from 100 to 450.
class PlantAreas : public Plant {
 protected:
  void Build(double switchTime) {
    a = MakeContainer(kContainerA);
    b = MakeContainer(kContainerB);
    double kp = 0.0;
    uint32_t size = 8;
    void* data = &kp;
    ASSERT_EQ(a.velocity->GetObjPara(kPidVelocityKp, size, data, 0), QB_OK);
    ASSERT_GT(kp, 0.0);
    ASSERT_EQ(WritePara(b.velocity, kPidVelocityKp, kp / 2), QB_OK);
    m = &AddMover(kTaskId, 100.0, kContainerA);
    ASSERT_EQ(WritePara(static_cast<IComponentObject*>(static_cast<ObjectBase*>(m->controller)), kPidSwitchTime,
                        switchTime),
              QB_OK);
    area = AddArea(0x05030001, 250.0, 330.0, {kContainerB});
  }
  IComponentObject* ControllerObject() { return static_cast<IComponentObject*>(static_cast<ObjectBase*>(m->controller)); }
  Container a, b;
  PlantMover* m = nullptr;
  IComponentObject* area = nullptr;
};

TEST_F(PlantAreas, AMoverPassingAnAreaBlendsToItsSetAndBack) {
  Build(0.01);
  Start({MoveScript(Trapezoid{100.0, 450.0}, kHold)});
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ControllerGroup& group = GroupOf(*m);
  const uint32_t slot = m->controller->MoverSlot();
  const uint16_t indexA = a.Set()->ParameterSetIndex(), indexB = b.Set()->ParameterSetIndex();
  ASSERT_NE(indexA, indexB);
  VelocityParameterRecord velocityA{}, velocityB{};
  ASSERT_TRUE(group.LoadRecord(indexA, velocityA));
  ASSERT_TRUE(group.LoadRecord(indexB, velocityB));
  const double kpA = velocityA.Kp, kpB = velocityB.Kp;
  ASSERT_DOUBLE_EQ(kpB, kpA / 2);

  // Cycle by cycle: where the area is seen, the switch that follows, the
  // blend while it lasts, and the way back.
  int64_t entered = -1, began = -1, reached = -1, left = -1, back = -1;
  uint32_t blendCycles = 0, midBlend = 0;
  for (int64_t k = 0; k < 6000; ++k) {
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    const MoverControlRecord& r = RecordOf(*m);
    const ControllerMoverState& s = StateOf(*m);
    if (entered < 0 && s.ActiveControlAreaId == 0x05030001) {
      entered = k;
      EXPECT_EQ(s.RequestedParameterSetIndex.load(), indexB);
      EXPECT_EQ(r.ParameterSetIndex, indexA);  // taken in the next cycle's first step
    }
    if (entered >= 0 && began < 0 && r.ParameterSetIndex == indexB) {
      began = k;
      EXPECT_EQ(r.SetSwitchActive, 1);
      EXPECT_EQ(r.PreviousParameterSetIndex, indexA);
    }
    if (began >= 0 && reached < 0) {
      if (r.SetSwitchActive) {
        ++blendCycles;
        const VelocityParameterRecord& own = *group.MoverVelocity(slot);
        // Kp blended; its inverse, not in the list, is the new index's.
        EXPECT_NEAR(own.Kp, (1 - r.SwitchWeight) * kpA + r.SwitchWeight * kpB, 1e-12);
        EXPECT_EQ(own.KpInverse, group.RunVelocity(indexB)->KpInverse);
        if (own.Kp < kpA && own.Kp > kpB) ++midBlend;
      } else {
        reached = k;
        EXPECT_EQ(group.MoverVelocity(slot), group.RunVelocity(indexB));
      }
    }
    if (reached >= 0 && left < 0 && s.ActiveControlAreaId == 0) {
      left = k;
      EXPECT_EQ(s.RequestedParameterSetIndex.load(), indexA);
      EXPECT_GT(m->x, 330.0);
    }
    if (left >= 0 && back < 0 && r.ParameterSetIndex == indexA) back = k;
  }
  ASSERT_GE(entered, 0);
  EXPECT_EQ(began, entered + 1);
  EXPECT_GE(m->x, 450.0 - 0.01);
  // 10 ms switch time at 0.25 ms: about 42 cycles to 0.995.
  EXPECT_GT(blendCycles, 30u);
  EXPECT_LT(blendCycles, 60u);
  EXPECT_EQ(midBlend, blendCycles);
  ASSERT_GE(left, 0);
  EXPECT_EQ(back, left + 1);
  EXPECT_EQ(RecordOf(*m).ParameterSetIndex, indexA);
  EXPECT_NEAR(m->x, 450.0, 0.01);
  EXPECT_EQ(RecordOf(*m).EventCode, 0);
}

TEST_F(PlantAreas, WithAreaSelectionOffAMoverInsideStaysOnItsSet) {
  Build(0.005);
  const uint32_t off = 1, on = 0;
  ASSERT_EQ(WritePara(ControllerObject(), kPidAreaSelectionOff, off), QB_OK);
  // To 290, the middle of the area, and rest there.
  Start({MoveScript(Trapezoid{100.0, 290.0}, kHold)});
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  const uint16_t indexA = a.Set()->ParameterSetIndex(), indexB = b.Set()->ParameterSetIndex();
  ASSERT_TRUE(harness.RunCycles(kHold + 6000)) << harness.FailureText();
  EXPECT_NEAR(m->x, 290.0, 0.01);
  EXPECT_EQ(RecordOf(*m).ParameterSetIndex, indexA);
  EXPECT_EQ(StateOf(*m).RequestedParameterSetIndex.load(), indexA);
  EXPECT_EQ(StateOf(*m).ActiveControlAreaId, 0u);
  // On again in OP: the area's set from the next cycles.
  ASSERT_EQ(WritePara(ControllerObject(), kPidAreaSelectionOff, on), QB_OK);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  EXPECT_EQ(StateOf(*m).ActiveControlAreaId, 0x05030001u);
  EXPECT_EQ(RecordOf(*m).ParameterSetIndex, indexB);
  EXPECT_EQ(RecordOf(*m).SetSwitchActive, 1);
  ASSERT_TRUE(harness.RunCycles(200)) << harness.FailureText();
  EXPECT_EQ(RecordOf(*m).SetSwitchActive, 0);
  EXPECT_NEAR(m->x, 290.0, 0.01);
}

TEST_F(PlantAreas, AnAreaGivingAContainerTheGroupHoldsNoRecordsForKeepsTheDefault) {
  Build(0.005);
  Start({MoveScript(Trapezoid{100.0, 600.0}, kHold)});
  // A container indexed by another manager (index 9, past this group's
  // records) and an area [500, 700] that gives it.
  Container c = MakeContainer(kContainerC);
  c.Set()->SetIndices(9, 9);
  AddArea(0x05030002, 500.0, 700.0, {kContainerC});
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ControllerGroup& group = GroupOf(*m);
  ASSERT_LT(group.ParameterSetCount(), 9u);
  const uint16_t indexA = a.Set()->ParameterSetIndex();
  ASSERT_TRUE(harness.RunCycles(kHold + 8000)) << harness.FailureText();
  EXPECT_NEAR(m->x, 600.0, 0.01);
  EXPECT_EQ(StateOf(*m).ActiveControlAreaId, 0x05030002u);
  EXPECT_EQ(StateOf(*m).RequestedParameterSetIndex.load(), indexA);
  EXPECT_EQ(RecordOf(*m).ParameterSetIndex, indexA);
  EXPECT_EQ(RecordOf(*m).EventCode, 0);
}

TEST_F(PlantLoop, ACoupledMoverTakesItsMastersForceUnlessItsStatusBitSaysOtherwise) {
  MakeContainer(kContainerA);
  PlantMover& master = AddMover(kTaskId, 100.0, kContainerA);
  PlantMover& follower = AddMover(kTaskId, 500.0, kContainerA, kFirstController);
  follower.clamped = true;  // its carriage rides with the master's
  const uint8_t inverted = 1;
  ASSERT_EQ(follower.controller->SetObjPara(kPidCoupledInverted, 1, &inverted, 0), QB_OK);
  const auto script = MoveScript(Trapezoid{100.0, 300.0}, kHold);
  Start({script, MoveScript(Trapezoid{500.0, 500.0}, kHold)});
  ASSERT_EQ(StateOf(follower).Coupled, 1u);
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(kHold)) << harness.FailureText();
  EXPECT_EQ(RecordOf(follower).OperationMode, 10);  // a coupled mover runs in force mode
  uint32_t moving = 0, own = 0;
  for (uint32_t k = 0; k < 200; ++k) {
    // Bit 1 of Status2 (the mover-1 hand-shake) for the second 100 cycles:
    // the follower keeps its own force, which its detection step owns.
    const bool keep = k >= 100;
    follower.status2 = keep ? 0x2 : 0x0;
    follower.mover->Input()->Status2 = follower.status2;  // seen by this cycle
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    const double masterForce = StateOf(master).CoupledForce;
    const double followerForce = RecordOf(follower).ForceCommand;
    if (!keep) {
      EXPECT_EQ(followerForce, -masterForce) << k;
      // The follower's current is its share of the force.
      EXPECT_NEAR(follower.mover->Output()->SetCurrent * follower.mover->GetTypeFactor(), followerForce, 1e-9) << k;
      if (std::fabs(masterForce) > 0.5) ++moving;
    } else if (std::fabs(masterForce) > 0.5 && followerForce != -masterForce) {
      ++own;
    }
  }
  EXPECT_GT(moving, 80u);  // accelerating: about 2.5 N
  EXPECT_GT(own, 80u);
  follower.status2 = 0;
  ASSERT_TRUE(harness.RunCycles(4000)) << harness.FailureText();
  EXPECT_NEAR(master.x, 300.0, 0.01);
}

TEST_F(PlantLoop, TwoFilterStagesRunInAChainForEveryMover) {
  Container set = MakeContainer(kContainerA, 2);
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t type = 1;
    const double frequency = k == 0 ? 3000.0 : 2000.0;
    ASSERT_EQ(WritePara(set.filters[k], kPidFilterType, type), QB_OK);
    ASSERT_EQ(WritePara(set.filters[k], kPidLowPassFrequency, frequency), QB_OK);
  }
  PlantMover& a = AddMover(kTaskId, 100.0, kContainerA);
  PlantMover& b = AddMover(kTaskId, 600.0, kContainerA);
  Start({MoveScript(Trapezoid{100.0, 250.0}, kHold), MoveScript(Trapezoid{600.0, 450.0}, kHold)});
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ControllerGroup& group = GroupOf(a);
  ASSERT_EQ(group.FilterCount(), 2u);
  const uint32_t index = StateOf(a).RequestedParameterSetIndex.load();
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(group.MoverFilter(a.controller->MoverSlot(), k), group.RunFilter(2 * index + k));
    EXPECT_EQ(group.RunFilter(2 * index + k)->Coefficients.FilterType, 1u);
  }
  EXPECT_NE(group.RunFilter(2 * index)->Coefficients.B0, group.RunFilter(2 * index + 1)->Coefficients.B0);
  ASSERT_TRUE(harness.RunCycles(kHold - 1)) << harness.FailureText();
  for (uint32_t k = 0; k < 800; ++k) {
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    for (const PlantMover* m : {&a, &b}) {
      const uint32_t slot = m->controller->MoverSlot();
      // Stage 1 filtered what stage 0 put out, in this cycle.
      EXPECT_EQ(group.FilterState(slot, 1)->X, group.FilterState(slot, 0)->Y) << k;
    }
  }
  EXPECT_NE(group.FilterState(a.controller->MoverSlot(), 0)->Y, 0.0);
  ASSERT_TRUE(harness.RunCycles(4000)) << harness.FailureText();
  EXPECT_NEAR(a.x, 250.0, 0.01);
  EXPECT_NEAR(b.x, 450.0, 0.01);
}

// Movers placed while their controllers run. The placement writes the mover's
// input image at once; the mover's own supervision writes it from the next
// cycle, or (an Ona mover, which its mover system places a second time) only
// a cycle or more later, with the second placement. From the first cycle
// after the placement the controller's actual position is the mover's track
// position, on a later module of the part too. Each mover is one case.
TEST_F(PlantLoop, TheActualPositionIsTheMoversFromTheFirstCycleAfterItsPlacement) {
  struct Case {
    const char* name;
    uint32_t module;
    double first;
    uint32_t later;  // the cycle before which it is placed again and supervised from then on
    double second;
  };
  const Case cases[] = {
      {"supervised from the next cycle", 0, 100.0, 1, 100.0},
      {"placed again two cycles later", 0, 45.75, 2, 85.0},
      {"placed again on a later module", 2, 600.0, 3, 640.0},
  };
  MakeContainer(kContainerA);
  std::vector<PlantMover*> movers;
  for (const Case& c : cases) {
    PlantMover& m = AddMover(kTaskId, c.first, kContainerA);
    m.imageByTest = true;
    m.clamped = true;
    movers.push_back(&m);
  }
  Start({});  // idle axes: the controllers stay shut down
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(5)) << harness.FailureText();
  for (size_t i = 0; i < movers.size(); ++i)
    movers[i]->mover->PlaceOnTrack(&topology, movertest::StateAt(cases[i].module, cases[i].first, kPartId));
  for (uint32_t k = 0; k < 20; ++k) {
    for (size_t i = 0; i < movers.size(); ++i) {
      Core::Mover& mover = *movers[i]->mover;
      if (k == cases[i].later)
        mover.PlaceOnTrack(&topology, movertest::StateAt(cases[i].module, cases[i].second, kPartId));
      if (k >= cases[i].later) mover.Supervise(nullptr);
    }
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    for (size_t i = 0; i < movers.size(); ++i) {
      const PlantMover& m = *movers[i];
      EXPECT_NEAR(RecordOf(m).ActualPosition, m.mover->PositionState()->trackPosition, 1e-9)
          << cases[i].name << ", cycle " << k;
      EXPECT_EQ(RecordOf(m).EventCode, 0) << cases[i].name;
    }
  }
}

}  // namespace
}  // namespace planttest
