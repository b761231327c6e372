// The encoder family's hand-over: the code, the neighbour index and the
// position handed in around both margins, an open track's first and last
// module, a closed track's wrap, a mover not found, the scaled own score,
// and a cycle of hand-overs without allocations.
#include <gtest/gtest.h>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "qb/AllocationCounter.h"
#include "signals/handover/HandOverSupport.h"

namespace handovertest {
namespace {

// Three encoder modules of 250 mm with margins of 4 mm in a row.
struct EncoderTrack {
  explicit EncoderTrack(bool closed = false) : topology(TrackOf({&a.module, &b.module, &c.module}, closed)) {}
  EncoderOnModule a, b, c;
  coretest::FakeTrackTopology topology;
};

TEST(EncoderHandOver, CodeNeighbourAndHandedInPositionAroundTheMargins) {
  struct Case {
    uint32_t module;  // the module under the mover
    double p;
    uint32_t code;
    int32_t neighbour;  // -1: none written
    double handedIn;
  };
  const Case cases[] = {
      {1, 3.9, 0, 0, 253.9},   {1, 4.0, 1, -1, 0.0},  {1, 125.0, 1, -1, 0.0},
      {1, 246.0, 1, -1, 0.0},  {1, 246.1, 2, 2, -3.9},
      {0, 3.9, 0, -1, 0.0},    // the first module of an open track: no neighbour
      {2, 249.0, 2, -1, 0.0},  // and the last
      {0, 247.5, 2, 1, -2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.module << " at " << c.p);
    EncoderTrack track;
    EncoderOnModule* modules[] = {&track.a, &track.b, &track.c};
    for (EncoderOnModule* m : modules) m->Peak(c.handedIn);
    modules[c.module]->Peak(c.p);
    MoverPositionState state;
    state.currentModuleIndex = c.module;
    state.neighbourModuleIndex = 77;
    state.currentHandOver = {c.p + 0.6, 0.0};  // the expected position, not quite where the mover stands
    state.neighbourHandOver = {5.0, 5.0};
    state.valid = 1;
    modules[c.module]->module.HandOver(&state, &track.topology);
    EXPECT_NEAR(state.currentHandOver.position, c.p, 1e-9);
    // The score is the best row's, a row off the peak by at most 0.25 mm.
    EXPECT_NEAR(state.currentHandOver.score, 1000.0, 0.07);
    EXPECT_EQ(state.moduleValueA, state.currentHandOver.score);
    EXPECT_EQ(state.moduleSideCount, c.code);
    EXPECT_EQ(state.valid, 1);
    if (c.neighbour < 0) {
      EXPECT_EQ(state.neighbourModuleIndex, 77u);
      EXPECT_EQ(state.neighbourHandOver.position, 5.0);
      EXPECT_EQ(state.handOverPending, 0);
      for (EncoderOnModule* m : modules) EXPECT_TRUE(m->module.handedIn.empty());
      continue;
    }
    EXPECT_EQ(state.neighbourModuleIndex, uint32_t(c.neighbour));
    PlacedModule& neighbour = modules[c.neighbour]->module;
    ASSERT_EQ(neighbour.handedIn.size(), 1u);
    EXPECT_NEAR(neighbour.handedIn[0], c.handedIn, 1e-9);
    // The neighbour found the mover where it was handed in.
    EXPECT_EQ(state.handOverPending, 1);
    EXPECT_NEAR(state.neighbourHandOver.position, c.handedIn, 1e-9);
    EXPECT_NEAR(state.neighbour.position, c.handedIn, 1e-9);
    EXPECT_EQ(state.moduleValueB, state.neighbourHandOver.score);
    EXPECT_NEAR(state.moduleValueB, 1000.0, 0.07);
  }
}

TEST(EncoderHandOver, AClosedTrackWrapsAtBothEnds) {
  EncoderTrack track(true);
  track.a.Peak(2.0);
  track.c.Peak(252.0);
  MoverPositionState state;
  state.currentModuleIndex = 0;
  state.currentHandOver = {2.0, 0.0};
  track.a.module.HandOver(&state, &track.topology);
  EXPECT_EQ(state.moduleSideCount, 0u);
  EXPECT_EQ(state.neighbourModuleIndex, 2u);
  ASSERT_EQ(track.c.module.handedIn.size(), 1u);
  EXPECT_NEAR(track.c.module.handedIn[0], 252.0, 1e-9);

  track.c.Peak(248.0);
  track.a.Peak(-2.0);
  state.currentModuleIndex = 2;
  state.currentHandOver = {248.0, 0.0};
  track.c.module.HandOver(&state, &track.topology);
  EXPECT_EQ(state.moduleSideCount, 2u);
  EXPECT_EQ(state.neighbourModuleIndex, 0u);
  ASSERT_EQ(track.a.module.handedIn.size(), 1u);
  EXPECT_NEAR(track.a.module.handedIn[0], -2.0, 1e-9);
}

// Not found: valid cleared, the code, the pairs and the indices as they were.
TEST(EncoderHandOver, AMoverNotFoundOnlyClearsValid) {
  EncoderTrack track;
  // A table that rises to its end has no interior peak.
  track.b.evaluation.HoldTableAndChain(PeakTable(400.0), {});
  MoverPositionState state;
  state.currentModuleIndex = 1;
  state.neighbourModuleIndex = 9;
  state.moduleSideCount = 7;
  state.currentHandOver = {2.0, 0.5};
  state.neighbourHandOver = {3.0, 0.25};
  state.moduleValueA = -1.0;
  state.valid = 1;
  track.b.module.HandOver(&state, &track.topology);
  EXPECT_EQ(state.valid, 0);
  EXPECT_EQ(state.moduleSideCount, 7u);
  EXPECT_EQ(state.neighbourModuleIndex, 9u);
  EXPECT_EQ(state.currentHandOver.position, 2.0);
  EXPECT_EQ(state.neighbourHandOver.position, 3.0);
  EXPECT_EQ(state.moduleValueA, -1.0);
  EXPECT_TRUE(track.a.module.handedIn.empty());

  // A neighbour that does not see the mover: pair 3 zeroed, found flag kept.
  track.b.Peak(1.0);
  track.a.evaluation.HoldTableAndChain(PeakTable(400.0), {});
  state.valid = 1;
  state.handOverPending = 0;
  state.currentHandOver = {1.0, 0.0};
  track.b.module.HandOver(&state, &track.topology);
  EXPECT_EQ(state.valid, 1);
  EXPECT_EQ(state.moduleSideCount, 0u);
  EXPECT_EQ(state.neighbourHandOver.position, 0.0);
  EXPECT_EQ(state.neighbourHandOver.score, 0.0);
  EXPECT_EQ(state.handOverPending, 0);
  EXPECT_EQ(state.moduleValueB, 0.0);
}

// With bit 0x200 the own score is the scaled one (1/|row|^2 x score inside
// the scaling zones, -1.0 outside) and the neighbour score stays.
TEST(EncoderHandOver, ScaledScoresWithStatusBit0x200) {
  EncoderTrack track;
  KyrConfigBlock config;
  ObjectRegistry registry;
  registry.config = &config;
  registry.AddModule(&track.a.module);
  registry.AddModule(&track.b.module);
  ModuleTable table;
  table.Initialize(&registry);
  track.a.module.row = table.Handle(0);
  track.b.module.row = table.Handle(1);
  table.SetStatusBits(*table.Handle(0), ModuleStatus::ScoreScaling);
  table.SetStatusBits(*table.Handle(1), ModuleStatus::ScoreScaling);

  for (double p : {50.0, 3.0}) {
    track.b.Peak(p);
    track.a.Peak(p + 250.0);
    MoverPositionState state;
    state.currentModuleIndex = 1;
    state.currentHandOver = {p, 0.0};
    state.moduleValueB = 42.0;
    track.b.module.HandOver(&state, &track.topology);
    EXPECT_EQ(state.moduleValueA, track.b.evaluation.ScaledScore(state.currentHandOver)) << p;
    EXPECT_EQ(state.moduleValueB, 42.0) << p;
  }
  EXPECT_EQ(track.b.evaluation.ScaledScore({3.0, 1000.0}), -1.0);
  EXPECT_GT(track.b.evaluation.ScaledScore({50.0, 1000.0}), 0.0);
}

TEST(EncoderHandOver, ACycleOfHandOversAllocatesNothing) {
  EncoderTrack track;
  track.a.Peak(253.0);
  track.b.Peak(3.0);
  MoverPositionState state;
  track.a.module.handedIn.reserve(100);  // the fixture's own record of the hand-ins
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    state.currentModuleIndex = 1;
    state.currentHandOver = {3.0, 0.0};
    track.b.module.HandOver(&state, &track.topology);
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(state.handOverPending, 1);
}

}  // namespace
}  // namespace handovertest
