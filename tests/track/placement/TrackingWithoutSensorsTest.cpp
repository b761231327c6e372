// The tracking step without module sensors: the set position carries the
// placed movers forward, the jitter of operating mode 1 replaces itself
// each cycle, a closed track wraps however far a step goes, an open track's
// end loses the mover, and releases are performed by the mover's own step.
#include <gtest/gtest.h>

#include <cmath>

#include "qb/AllocationCounter.h"
#include "track/placement/PlacementWorld.h"

namespace placementtest {
namespace {

class WithoutSensors : public PlacementWorld {
 protected:
  // n movers placed at the given positions on one part of three modules.
  void Place(const std::vector<double>& at, bool closed, uint32_t mode = 1) {
    Config().OperationMode = mode;
    MakeMovers(static_cast<uint32_t>(at.size()));
    track = &MakeTrack({PartOf(0, 3)}, closed);
    Noise().PlacementMode = 1;
    for (size_t k = 0; k < at.size(); ++k) {
      movers[k]->SetConfiguredPartId(kFirstPartId);
      movers[k]->SetConfiguredPartPosition(at[k]);
    }
    StartPlacement();
    Detection().Cycle();
    ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    for (Mover* m : movers) line.PushBack(m->CoreView());
  }
  void Step() { Detection().CyclicMoverUpdate(0, &line); }
  const MoverPositionState& StateOf(uint32_t k) { return *movers[k]->PositionState(); }
  // What the drive of an enabled mover asks for: its set position moves.
  void Drive(uint32_t k, uint16_t status, double setPosition) {
    SetStatus(movers[k], status);
    movers[k]->Output()->SetPosition = setPosition;
  }

  TrackTopology* track = nullptr;
  SdkVector<MoverInterface*> line;
};

TEST_F(WithoutSensors, TheSetPositionCarriesTheMoverAcrossTheModules) {
  Place({200.0}, false);
  Drive(0, 0x27, 1000.0);
  Step();  // the first step only takes the set position as its reference
  EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 200.0);
  for (uint32_t i = 1; i <= 20; ++i) {
    Drive(0, 0x27, 1000.0 + 5.0 * i);
    Step();
    EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 200.0 + 5.0 * i) << i;
  }
  // 300 on the track: 50 on the second module, which now holds the mover.
  EXPECT_EQ(StateOf(0).currentModuleIndex, 1u);
  EXPECT_DOUBLE_EQ(StateOf(0).current.position, 50.0);
  EXPECT_DOUBLE_EQ(StateOf(0).partPosition, 300.0);
  EXPECT_EQ(movers[0]->Links()->module, track->ModuleAt(1));
  EXPECT_DOUBLE_EQ(movers[0]->Input()->ActPosition, 300.0);
}

TEST_F(WithoutSensors, TheSetPositionMovesTheMoverOnlyWhileTheDriveIsEnabled) {
  struct Case {
    uint16_t status;
    bool moves;
  };
  const Case cases[] = {{0x27, true}, {0x23, true}, {0x21, false}, {0x40, false}, {0x08, false}, {0x1027, true}};
  Place({200.0}, false);
  double set = 1000.0;
  Drive(0, 0x27, set);
  Step();
  for (const Case& c : cases) {
    const double before = StateOf(0).trackPosition;
    set += 10.0;
    Drive(0, c.status, set);
    Step();
    EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, before + (c.moves ? 10.0 : 0.0)) << std::hex << c.status;
  }
}

TEST_F(WithoutSensors, ALastSetPositionOfZeroIsNoReference) {
  Place({200.0}, false);
  Drive(0, 0x27, 0.0);
  Step();
  Drive(0, 0x27, 50.0);
  Step();  // the reference was 0.0: no step yet
  EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 200.0);
  Drive(0, 0x27, 60.0);
  Step();
  EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 210.0);
}

struct WrapCase {
  double step;
  double expected;
  uint32_t module;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << "step " << c.step; }

class ClosedTrackWrap : public WithoutSensors, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ClosedTrackWrap, BringsAStepOfAnyLengthOntoTheTrack) {
  const WrapCase& c = GetParam();
  Place({100.0}, true);
  Drive(0, 0x27, 1000.0);
  Step();
  Drive(0, 0x27, 1000.0 + c.step);
  Step();
  const MoverPositionState& s = StateOf(0);
  EXPECT_TRUE(s.valid);
  EXPECT_NEAR(s.trackPosition, c.expected, 1e-9);
  EXPECT_EQ(s.currentModuleIndex, c.module);
  EXPECT_EQ(movers[0]->Links()->module, track->ModuleAt(c.module));
}

// A track of 750, the mover at 100.
INSTANTIATE_TEST_SUITE_P(Steps, ClosedTrackWrap,
                         ::testing::Values(WrapCase{700.0, 50.0, 0}, WrapCase{1600.0, 200.0, 0},
                                           WrapCase{2 * 750.0 + 500.0, 600.0, 2}, WrapCase{-150.0, 700.0, 2},
                                           WrapCase{-1610.0, 740.0, 2}, WrapCase{-7500.0, 100.0, 0},
                                           WrapCase{650.0, 750.0, 2}));

TEST_F(WithoutSensors, AtTheEndOfAnOpenTrackTheMoverIsLostWhereItStood) {
  Place({740.0, 100.0}, false);
  Drive(0, 0x27, 1000.0);
  Step();
  Drive(0, 0x27, 1011.0);  // to 751 on a track of 750
  Step();
  const MoverPositionState& s = StateOf(0);
  EXPECT_FALSE(s.valid);
  EXPECT_DOUBLE_EQ(s.trackPosition, 740.0);
  EXPECT_EQ(s.currentModuleIndex, 2u);
  EXPECT_TRUE(movers[0]->IsFlagActive());  // position not valid
  EXPECT_EQ(movers[0]->Input()->Status & 0x4F, 0x08);
  // From then on nothing moves it, and the other mover goes on.
  Drive(0, 0x27, 900.0);
  Step();
  EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 740.0);
  EXPECT_TRUE(StateOf(1).valid);
  // Before the start as well.
  Drive(1, 0x27, 1000.0);
  Step();
  Drive(1, 0x27, 899.0);
  Step();
  EXPECT_FALSE(StateOf(1).valid);
  EXPECT_DOUBLE_EQ(StateOf(1).trackPosition, 100.0);
}

TEST_F(WithoutSensors, AtTheVeryEndOfAnOpenTrackTheMoverStays) {
  Place({700.0}, false);
  Drive(0, 0x27, 1000.0);
  Step();
  Drive(0, 0x27, 1050.0);
  Step();
  EXPECT_TRUE(StateOf(0).valid);
  EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 750.0);
  EXPECT_EQ(StateOf(0).currentModuleIndex, 2u);
}

TEST_F(WithoutSensors, AnUnusableSetPositionLosesTheMover) {
  Place({300.0}, true);
  Drive(0, 0x27, 1000.0);
  Step();
  Drive(0, 0x27, std::nan(""));
  Step();
  EXPECT_FALSE(StateOf(0).valid);
}

TEST_F(WithoutSensors, TheJitterOfModeOneReplacesItselfEachCycle) {
  Place({300.0}, false, 1);
  Noise().JitterEnabled = 1;
  Noise().JitterRange = 0.02;
  double largest = 0.0;
  bool changed = false;
  double previous = StateOf(0).trackPosition;
  for (uint32_t i = 0; i < 5000; ++i) {
    Step();
    const MoverPositionState& s = StateOf(0);
    const double offset = s.trackPosition - 300.0;
    EXPECT_LE(std::fabs(offset), 0.01 + 1e-9) << i;
    EXPECT_NEAR(offset, s.jitter, 1e-9) << i;
    largest = std::fmax(largest, std::fabs(offset));
    changed = changed || s.trackPosition != previous;
    previous = s.trackPosition;
  }
  EXPECT_TRUE(changed);
  EXPECT_GT(largest, 0.009);
  // Switched off, the last jitter is taken back and none is added.
  Noise().JitterEnabled = 0;
  Step();
  EXPECT_NEAR(StateOf(0).trackPosition, 300.0, 1e-9);
}

TEST_F(WithoutSensors, SimulationModeAddsNoJitter) {
  Place({300.0}, false, 2);
  Noise().JitterEnabled = 1;
  Noise().JitterRange = 5.0;
  for (uint32_t i = 0; i < 100; ++i) Step();
  EXPECT_DOUBLE_EQ(StateOf(0).trackPosition, 300.0);
}

TEST_F(WithoutSensors, AReleaseIsPerformedByTheMoversOwnStep) {
  Place({100.0, 300.0, 500.0}, false);
  Step();
  ASSERT_EQ(Detection().MoversDetected(), 3u);
  ASSERT_EQ(Detection().MoversValid(), 3u);
  MailboxOf(movers[1]).releaseRequest.store(1);
  Step();
  EXPECT_FALSE(movers[1]->IsIncluded());
  EXPECT_FALSE(StateOf(1).valid);
  EXPECT_EQ(MailboxOf(movers[1]).releaseRequest.load(), 0u);
  EXPECT_EQ(movers[1]->Links()->module, nullptr);
  EXPECT_EQ(Detection().MoversDetected(), 2u);
  EXPECT_EQ(Detection().MoversValid(), 2u);
  // A mover flagged not valid while its position holds was never taken off
  // the valid count: its release takes it off both.
  movers[2]->SetFlagActive(true);
  MailboxOf(movers[2]).releaseRequest.store(1);
  Step();
  EXPECT_EQ(Detection().MoversDetected(), 1u);
  EXPECT_EQ(Detection().MoversValid(), 1u);
}

// A request raised on a mover that its line had just reset is nobody's to
// take: the next placement drops it instead of releasing the placed mover.
TEST_F(WithoutSensors, AStaleReleaseDoesNotUndoTheNextPlacement) {
  Place({100.0, 300.0}, false);
  Step();
  MailboxOf(movers[0]).releaseRequest.store(1);
  Step();
  ASSERT_FALSE(movers[0]->IsIncluded());
  MailboxOf(movers[0]).releaseRequest.store(1);  // too late: the mover is out
  ASSERT_EQ(Detection().RequestRedetection(), QB_OK);
  Detection().Cycle();
  ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  EXPECT_EQ(MailboxOf(movers[0]).releaseRequest.load(), 0u);
  Step();
  EXPECT_TRUE(movers[0]->IsIncluded());
  EXPECT_TRUE(movers[1]->IsIncluded());
  EXPECT_EQ(Detection().MoversDetected(), 2u);
  EXPECT_EQ(Detection().MoversValid(), 2u);
}

TEST_F(WithoutSensors, SteadyCyclesAllocateNothing) {
  Place({100.0, 300.0, 500.0}, true, 1);
  Noise().JitterEnabled = 1;
  double set = 1000.0;
  for (uint32_t k = 0; k < 3; ++k) Drive(k, 0x27, set);
  Step();
  qbstandin::AllocationScope scope;
  for (uint32_t i = 0; i < 10000; ++i) {
    set += 0.5;
    for (uint32_t k = 0; k < 3; ++k) movers[k]->Output()->SetPosition = set;
    Step();
  }
  EXPECT_EQ(scope.Count(), 0u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(StateOf(k).valid) << k;
}

}  // namespace
}  // namespace placementtest
