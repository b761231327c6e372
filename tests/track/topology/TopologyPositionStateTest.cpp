// Position states on the topology: a mover's track position, part position
// and part from its reading on a module, the move onto the neighbour that
// takes it over, a mover lost at an open end, the blend of a hand-over, the
// re-basing on another track and the match of a detection with the first
// candidate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "track/HandOverBlender.h"
#include "track/topology/TopologyFixture.h"

namespace topologytest {
namespace {

// Answers a set position and records what it was asked.
class RecordingBlender final : public HandOverBlender {
 public:
  struct Call {
    IMotorModule* before;
    double positionBefore;
    IMotorModule* after;
    double positionAfter;
  };
  double answer = 0.0;
  std::vector<Call> calls;

  void Destroy(uint32_t) override {}
  double Blend(IMotorModule* before, double positionBefore, IMotorModule* after, double positionAfter) override {
    calls.push_back({before, positionBefore, after, positionAfter});
    return answer;
  }
};

struct LeaveCase {
  const char* what;
  bool closed;
  uint32_t module;
  double p;
  uint32_t neighbourIndex;
  uint8_t validBefore;
  // What the state holds afterwards.
  uint8_t valid;
  uint32_t currentIndex;
  double trackPosition;
  double partPosition;
  uint32_t partId;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.what; }

class LeavingAModule : public TwoPartTrack, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeavingAModule, TheStateMovesOnOrIsLost) {
  const LeaveCase& c = GetParam();
  Build(c.closed);
  MoverPositionState state = StateOn(c.module, c.p);
  state.valid = c.validBefore;
  state.neighbourModuleIndex = c.neighbourIndex;
  state.neighbour = {c.p - 250.0, 0.75};
  state.neighbourHandOver = {c.p - 251.0, 0.5};
  topology.UpdateFromModulePosition(&state, c.p);
  EXPECT_EQ(state.valid, c.valid);
  EXPECT_EQ(state.currentModuleIndex, c.currentIndex);
  EXPECT_LT(state.currentModuleIndex, topology.ModuleCount());
  EXPECT_NEAR(state.trackPosition, c.trackPosition, 1e-9);
  EXPECT_NEAR(state.partPosition, c.partPosition, 1e-9);
  EXPECT_EQ(state.partInfo.partObjectId, c.partId);
  EXPECT_EQ(state.trackId, kTrackId);
  if (c.currentIndex != c.module) {
    // Committed: the neighbour's readings became the current ones.
    EXPECT_DOUBLE_EQ(state.current.position, c.p - 250.0);
    EXPECT_DOUBLE_EQ(state.currentHandOver.position, c.p - 251.0);
  } else {
    EXPECT_DOUBLE_EQ(state.current.position, c.p);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeavingAModule,
    ::testing::Values(
        LeaveCase{"OnTheModule", false, 1, 100.0, 2, 1, 1, 1, 362.0, 362.0, kPartA.objectId},
        LeaveCase{"OntoTheNextModule", false, 1, 262.0, 2, 1, 1, 2, 524.0, 7.0, kPartB.objectId},
        LeaveCase{"OntoThePreviousModule", false, 2, -12.0, 1, 1, 1, 1, 506.0, 506.0, kPartA.objectId},
        LeaveCase{"WithAReadingOfAnotherModule", false, 1, 262.0, 0, 1, 0, 1, 524.0, 7.0, kPartB.objectId},
        // At an open end there is no module to take the mover over: it is
        // lost and keeps its index, whatever the neighbour index says.
        LeaveCase{"OffTheOpenEnd", false, 3, 275.0, 4, 1, 0, 3, 1043.0, 526.0, kPartB.objectId},
        LeaveCase{"OffTheOpenEndWithAStaleNeighbour", false, 3, 275.0, 0, 1, 0, 3, 1043.0, 526.0, kPartB.objectId},
        LeaveCase{"IntoTheEndExtension", false, 3, 265.0, 4, 1, 0, 3, 1033.0, 516.0, kPartB.objectId},
        LeaveCase{"OffTheOpenStart", false, 0, -15.0, 4, 1, 0, 0, -5.0, -5.0, kPartA.objectId},
        // Across the wrap of a closed track the mover goes on.
        LeaveCase{"OverTheWrapForward", true, 3, 275.0, 0, 1, 1, 0, 5.0, 5.0, kPartA.objectId},
        LeaveCase{"OverTheWrapBackward", true, 0, -15.0, 3, 1, 1, 3, 1033.0, 516.0, kPartB.objectId},
        // A lost mover is not found again by leaving its module.
        LeaveCase{"ALostMoverStaysLost", true, 3, 275.0, 0, 0, 0, 3, 5.0, 5.0, kPartA.objectId}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(TwoPartTrack, PositionChangeFollowsTheTrackPositionOnOneTrack) {
  Build(false);
  MoverPositionState state = StateOn(1, 100.0);
  state.trackId = 0x05039999;
  state.positionChange = 7.0;
  state.changeValid = 1;
  topology.UpdateFromCurrentModulePosition(&state);
  // A new track: the first position only sets the reference.
  EXPECT_EQ(state.trackId, kTrackId);
  EXPECT_DOUBLE_EQ(state.positionChange, 0.0);
  EXPECT_EQ(state.changeValid, 1);
  EXPECT_DOUBLE_EQ(state.trackPosition, 362.0);
  topology.UpdateFromModulePosition(&state, 104.5);
  EXPECT_DOUBLE_EQ(state.positionChange, 4.5);
  EXPECT_DOUBLE_EQ(state.trackPosition, 366.5);
  topology.UpdateFromModulePosition(nullptr, 1.0);
  topology.UpdateFromCurrentModulePosition(nullptr);
}

TEST_F(TwoPartTrack, AStateOnNoModuleOfTheTrackIsNotValid) {
  Build(false);
  MoverPositionState state = StateOn(4, 10.0);
  topology.UpdateFromModulePosition(&state, 10.0);
  EXPECT_EQ(state.valid, 0);
  EXPECT_EQ(state.currentModuleIndex, 4u);
  EXPECT_DOUBLE_EQ(state.trackPosition, 0.0);
}

struct HandOverCase {
  const char* what;
  bool closed;
  uint32_t current, neighbour;
  double currentPosition, neighbourPosition;
  double blended;
  // The module before the boundary is asked first.
  uint32_t before, after;
  double beforePosition, afterPosition;
  double position;  // on the current module, before a step onto the neighbour
  uint32_t currentAfter;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.what; }

class HandOver : public TwoPartTrack, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, TheBlendIsTakenToTheCurrentModule) {
  const HandOverCase& c = GetParam();
  Build(c.closed);
  RecordingBlender blender;
  blender.answer = c.blended;
  MoverPositionState state = StateOn(c.current, c.currentPosition);
  state.neighbourModuleIndex = c.neighbour;
  state.neighbour.position = c.neighbourPosition;
  state.handOverPending = 1;
  topology.UpdateAcrossHandOver(&state, &blender);
  ASSERT_EQ(blender.calls.size(), 1u);
  EXPECT_EQ(blender.calls[0].before, &parts.ModuleNumber(c.before));
  EXPECT_EQ(blender.calls[0].after, &parts.ModuleNumber(c.after));
  EXPECT_DOUBLE_EQ(blender.calls[0].positionBefore, c.beforePosition);
  EXPECT_DOUBLE_EQ(blender.calls[0].positionAfter, c.afterPosition);
  EXPECT_EQ(state.handOverPending, 0);
  EXPECT_EQ(state.valid, 1);
  EXPECT_EQ(state.currentModuleIndex, c.currentAfter);
  EXPECT_NEAR(state.trackPosition, topology.ModuleToTrackPosition(c.current, c.position), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOver,
    ::testing::Values(
        // The blender gets the reading after the boundary in the first
        // module's coordinates, through both track starts: the gap of 6
        // (end extension 5 and gap 1) between modules 1 and 2 is in it.
        HandOverCase{"NeighbourFollows", false, 1, 2, 258.0, -4.0, 257.0, 1, 2, 258.0, 252.0, 257.0, 1},
        // The blend is in the first module's coordinates: on the current
        // module it lies the gap of 6 further back than the module's
        // length alone says.
        HandOverCase{"NeighbourPrecedes", false, 2, 1, -3.0, 254.0, 255.0, 1, 2, 254.0, 253.0, -1.0, 2},
        HandOverCase{"NeighbourFollowsOverTheWrap", true, 3, 0, 258.0, -8.0, 256.0, 3, 0, 258.0, 272.0, 256.0, 3},
        // 25 mm before the first module, beyond its margin: the blend puts
        // the mover on the last module, which takes it over.
        HandOverCase{"NeighbourPrecedesOverTheWrap", true, 0, 3, -5.0, 255.0, 255.0, 3, 0, 255.0, 275.0, -25.0, 3}),
    [](const auto& info) { return std::string(info.param.what); });

// Two modules of 250 mm with a 4 mm offset between them (track starts 0 and
// 254), each with margins of 10 mm, and the module blender: a mover moving
// 1 mm a cycle through the zone, forward and back, is tracked 1 mm a cycle.
// With B's reading taken as its own plus A's length the tracked position
// fell behind by up to 4 mm through the zone and then jumped.
TEST(HandOverBlend, AMoverIsTrackedOneMillimetreACycleAcrossAnOffsetBetweenModules) {
  PartBuilder parts;
  TrackTopology topology;
  topology.ClosedFlag() = 0;
  topology.SetTrackId(0x05030002);
  Core::Part* part = parts.Make(PartSpec{0x05000003, 0.0f, 0.0f, {{250.0, 0.0}, {250.0, 4.0}}});
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(topology.AddPart(part), QB_OK);
  const double start[2] = {0.0, 254.0};
  ASSERT_DOUBLE_EQ(topology.ModuleToTrackPosition(1, 0.0), start[1]);
  ModuleHandOverBlender blender;

  MoverPositionState state;
  state.valid = 1;
  state.currentModuleIndex = 0;
  double truth = 225.0;
  double tracked = truth;
  for (int direction : {1, -1}) {
    for (int cycle = 0; cycle < 60; ++cycle) {
      truth += direction;
      const uint32_t c = state.currentModuleIndex;
      const uint32_t o = 1 - c;
      state.current.position = truth - start[c];
      state.neighbourModuleIndex = o;
      state.neighbour.position = truth - start[o];
      state.handOverPending = 1;
      topology.UpdateAcrossHandOver(&state, &blender);
      ASSERT_EQ(state.valid, 1) << truth;
      EXPECT_NEAR(state.trackPosition - tracked, double(direction), 1e-9) << "at " << truth;
      EXPECT_NEAR(state.trackPosition, truth, 1e-9);
      tracked = state.trackPosition;
    }
    if (direction == 1) {
      EXPECT_EQ(state.currentModuleIndex, 1u);  // taken over past A's margin
    }
  }
  EXPECT_EQ(state.currentModuleIndex, 0u);
}

TEST_F(TwoPartTrack, WithoutAPendingHandOverTheCurrentReadingCounts) {
  Build(false);
  RecordingBlender blender;
  MoverPositionState state = StateOn(2, 40.0);
  state.neighbourModuleIndex = 3;
  topology.UpdateAcrossHandOver(&state, &blender);
  EXPECT_TRUE(blender.calls.empty());
  EXPECT_DOUBLE_EQ(state.trackPosition, 558.0);
  // A pending hand-over with a neighbour index past the modules is not
  // blended, only ended.
  state.handOverPending = 1;
  state.neighbourModuleIndex = 4;
  topology.UpdateAcrossHandOver(&state, &blender);
  EXPECT_TRUE(blender.calls.empty());
  EXPECT_EQ(state.handOverPending, 0);
  topology.UpdateAcrossHandOver(nullptr, &blender);
}

TEST_F(TwoPartTrack, AMoverIsPlacedOnlyOnAModuleOfTheTrack) {
  Build(false);
  MoverPositionState state = StateOn(0, 100.0);
  state.trackId = 0x05039999;
  MoverPositionState before = state;
  EXPECT_FALSE(topology.CanPlaceMover(&state, 0x0509FFFF));
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
  EXPECT_FALSE(topology.CanPlaceMover(nullptr, parts.ModuleNumber(2).objectId));

  ASSERT_TRUE(topology.CanPlaceMover(&state, parts.ModuleNumber(2).objectId));
  EXPECT_EQ(state.currentModuleIndex, 2u);
  EXPECT_EQ(state.trackId, kTrackId);
  EXPECT_DOUBLE_EQ(state.trackPosition, 618.0);
  EXPECT_DOUBLE_EQ(state.partPosition, 101.0);
  EXPECT_EQ(state.partInfo.partObjectId, kPartB.objectId);
  EXPECT_DOUBLE_EQ(state.partInfo.partLength, 521.0);
  EXPECT_EQ(state.valid, 1);
}

struct MatchCase {
  const char* what;
  bool closed;
  uint32_t candidateModule;
  double candidatePosition;       // on its module
  double candidateTrackPosition;
  uint32_t detectionModule;
  double detectionTrackPosition;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

class DetectionMatch : public TwoPartTrack, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(DetectionMatch, AgainstTheFirstCandidate) {
  const MatchCase& c = GetParam();
  Build(c.closed);
  CandidateMover first, second;
  first.state = StateOn(c.candidateModule, c.candidatePosition);
  first.state.trackPosition = c.candidateTrackPosition;
  // Only the first candidate counts, however near the second one lies.
  second.state = StateOn(c.detectionModule, 0.0);
  second.state.trackPosition = c.detectionTrackPosition;
  topology.AddDetectionCandidate(&first);
  topology.AddDetectionCandidate(&second);
  MoverPositionState detection = StateOn(c.detectionModule, 0.0);
  detection.trackId = kTrackId;
  detection.trackPosition = c.detectionTrackPosition;
  EXPECT_EQ(topology.DetectionMatchesMover(&detection), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionMatch,
    ::testing::Values(
        // The end of the last module against a mover 10 mm into the first.
        MatchCase{"AcrossTheWrap", true, 0, 10.0, 20.0, 3, 1035.0, true},
        MatchCase{"AcrossTheWrapTooFar", true, 0, 10.0, 20.0, 3, 1000.0, false},
        MatchCase{"NoWrapOnAnOpenTrack", false, 0, 10.0, 20.0, 3, 1035.0, false},
        MatchCase{"Near", false, 2, 0.0, 500.0, 2, 520.0, true},
        MatchCase{"AtTheUpperTolerance", false, 2, 0.0, 500.0, 2, 526.5, true},
        MatchCase{"AtTheLowerTolerance", false, 2, 0.0, 500.0, 1, 473.5, true},
        MatchCase{"JustBeyond", false, 2, 0.0, 500.0, 2, 526.6, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(TwoPartTrack, NoMatchWithoutCandidatesOnAnotherTrackOrForAnUnboundMover) {
  Build(true);
  MoverPositionState detection = StateOn(2, 0.0);
  detection.trackId = kTrackId;
  detection.trackPosition = 500.0;
  EXPECT_FALSE(topology.DetectionMatchesMover(&detection));
  CandidateMover mover;
  mover.state.trackPosition = 500.0;
  topology.AddDetectionCandidate(&mover);
  EXPECT_TRUE(topology.DetectionMatchesMover(&detection));
  detection.trackId = 0x05039999;
  EXPECT_FALSE(topology.DetectionMatchesMover(&detection));
  detection.trackId = kTrackId;
  mover.bound = false;
  EXPECT_FALSE(topology.DetectionMatchesMover(&detection));
  EXPECT_FALSE(topology.DetectionMatchesMover(nullptr));
}

}  // namespace
}  // namespace topologytest
