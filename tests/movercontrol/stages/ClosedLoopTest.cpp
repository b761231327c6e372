// The stages of one mover in the group's order (encoder, standstill blend,
// position, velocity, feed-forward, one free filter, extension,
// commutation, output) around a 1-D mass: set current x force constant =
// mass x acceleration. The default sets suit a mover of 0.5 kg (the
// acceleration feed-forward of the default set is 0.5 N per m/s²) with a
// force constant of 10 N/A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "movercontrol/stages/StageChain.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

constexpr uint64_t kNs = 250000;
constexpr double kT = 0.00025;
constexpr double kMass = 0.5;            // kg
constexpr double kForceConstant = 10.0;  // N/A

struct Chain : stagetest::StageChain {
  Chain() : StageChain(kNs) {
    record->SwitchOnEdge = record->EnableEdge = 1;
    record->Input.ActPartObjectId = 5;
  }
  // One cycle: the mass's position in, the stages, the set current out,
  // the mass moved by its force for one cycle.
  void Cycle(double targetPosition, double targetVelocity, double targetAcceleration) {
    MoverControlRecord& r = *record;
    r.Input.ActPosition = x;
    r.Input.ActTrackPosition = x;
    // What the intake leaves in the record.
    r.PartLength = r.LastPartLength = 10000.0;
    r.HalfPartLength = 5000.0;
    r.TargetPosition = targetPosition;
    r.TargetVelocity = targetVelocity;
    r.TargetAcceleration = targetAcceleration;
    r.ForceLimit = 100.0;
    EncoderStage(enc, r, encoder);
    StandstillBlend(*state, r, general);
    PositionStage(pos, r, position);
    VelocityStage(vel, r, velocity);
    FeedForwardStage(ff, r, feedForward);
    FilterStage(filterState, r, filter);
    FeedForwardExtensionStage(ff, r, feedForward);
    CommutationStage(ff, r, feedForward);
    OutputStage(*state, r, general, OutputMoverValues{kForceConstant, 50.0});
    const double force = r.Output.SetCurrent * kForceConstant;
    maxForce = std::max(maxForce, std::fabs(force));
    const double a = force / kMass * 1000.0;  // mm/s²
    x += v * kT + 0.5 * a * kT * kT;
    v += a * kT;
  }
  double x = 0.0, v = 0.0, maxForce = 0.0;
};

// A trapezoid of 100 mm: 5000 mm/s² up to 500 mm/s, 0.1 s each phase.
struct Move {
  double p, v, a;
};
Move Profile(double t) {
  constexpr double A = 5000.0, V = 500.0, ta = 0.1, tc = 0.1;
  if (t <= 0.0) return {0.0, 0.0, 0.0};
  if (t < ta) return {0.5 * A * t * t, A * t, A};
  if (t < ta + tc) return {25.0 + V * (t - ta), V, 0.0};
  if (t < 2 * ta + tc) {
    const double d = t - ta - tc;
    return {75.0 + V * d - 0.5 * A * d * d, V - A * d, -A};
  }
  return {100.0, 0.0, 0.0};
}

TEST(ClosedLoop, RampedMoveEndsAtItsTargetAndStays) {
  Chain c;
  double maxFollowingError = 0.0;
  double maxObserverDeviation = 0.0;
  for (int k = 0; k < 400; ++k) c.Cycle(0.0, 0.0, 0.0);
  const int moveCycles = 1200;
  for (int k = 1; k <= moveCycles + 4000; ++k) {
    const Move m = Profile(k * kT);
    c.Cycle(m.p, m.v, m.a);
    if (k <= moveCycles) maxFollowingError = std::max(maxFollowingError, std::fabs(m.p - c.x));
    // The observer's velocity follows the mass (after the first milliseconds of the move).
    if (k > 20 && k <= moveCycles) maxObserverDeviation = std::max(maxObserverDeviation, std::fabs(c.record->ActualVelocity - c.v));
    if (k > moveCycles + 2000) {
      EXPECT_NEAR(c.x, 100.0, 0.01) << k;
    }
  }
  EXPECT_NEAR(c.x, 100.0, 0.01);
  EXPECT_NEAR(c.record->FilteredPosition, 100.0, 0.01);
  EXPECT_LT(maxFollowingError, 0.5);  // 0.18 mm as built
  EXPECT_LT(maxObserverDeviation, 15.0);  // 11.5 mm/s as built, at 5000 mm/s²
  EXPECT_LE(c.maxForce, 100.0);
  EXPECT_EQ(c.record->EventCode, 0);
  EXPECT_EQ(c.record->StandstillGainWeight, 1.0);  // standstill gains at the end
  RecordProperty("maxFollowingError", std::to_string(maxFollowingError));
  RecordProperty("maxObserverDeviation", std::to_string(maxObserverDeviation));
}

TEST(ClosedLoop, VelocityCommandInModeNineIsReached) {
  Chain c;
  c.record->OperationMode = 9;
  for (int k = 0; k < 2000; ++k) c.Cycle(0.0, 200.0, 0.0);
  EXPECT_NEAR(c.v, 200.0, 0.5);
  EXPECT_NEAR(c.record->FilteredVelocity, 200.0, 0.5);
  EXPECT_NEAR(c.record->ActualVelocity, c.v, 0.5);
  EXPECT_LE(c.maxForce, 100.0);
}

TEST(ClosedLoop, TenThousandStageCyclesAllocateNothing) {
  Chain c;
  qbstandin::AllocationScope scope;
  for (int k = 0; k < 10000; ++k) {
    const Move m = Profile((k % 2000) * kT);
    c.Cycle(m.p, m.v, m.a);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
