// The target record of the newer generation's movers and the topology's
// three operations on it, on the two-part track of the topology tests
// (module track starts 10, 262, 518, 768; length 1038; margins 10 mm).
#include <gtest/gtest.h>

#include <cmath>

#include "track/OnaTarget.h"
#include "track/topology/TopologyFixture.h"

namespace topologytest {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr float kNoReading = OnaTarget::kNoReading;

class OnaTargetTest : public TwoPartTrack {
 protected:
  IMotorModule* M(uint32_t i) { return topology.ModuleAt(i); }
  // Every module ramps its weight over 25 mm.
  void WithRamps() {
    for (size_t i = 0; i < parts.ModuleCount(); ++i) parts.ModuleNumber(i).scaling = 1.0;
  }
  OnaTarget target;
};

TEST_F(OnaTargetTest, ClearEmptiesModulesAndNeighboursButKeepsFlagsAndPositions) {
  Build(false);
  target.ResetToModule(1, 5.0f, topology);
  target.trackPosition = 267.0f;
  target.positionChangeValid = 1;
  target.Clear();
  EXPECT_EQ(target.moduleCount, 0);
  EXPECT_EQ(target.leftNeighbourIndex, kNone);
  EXPECT_EQ(target.rightNeighbourIndex, kNone);
  EXPECT_EQ(target.leftNeighbour, nullptr);
  EXPECT_EQ(target.rightNeighbour, nullptr);
  EXPECT_EQ(target.present, 1);
  EXPECT_EQ(target.positionChangeValid, 1);
  EXPECT_EQ(target.trackPosition, 267.0f);
  EXPECT_EQ(target.LastModule(), nullptr);
  EXPECT_EQ(target.LastModuleIndex(), kNone);
}

struct EndCase {
  const char* name;
  bool closed;
  uint32_t start;       // the module the target is reset to
  bool prepend;         // else append
  uint32_t first;       // active modules afterwards
  uint32_t second;
  uint32_t left;        // neighbours afterwards
  uint32_t right;
};

class OnaTargetEnds : public OnaTargetTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(OnaTargetEnds, ResetThenTakeInTheNeighbour) {
  const EndCase& c = GetParam();
  Build(c.closed);
  target.ResetToModule(c.start, 5.0f, topology);
  EXPECT_EQ(target.present, 1);
  EXPECT_EQ(target.trackId, kTrackId);
  if (c.prepend) {
    target.PrependLeftNeighbour(topology, 255.0f);
  } else {
    target.AppendRightNeighbour(topology, -5.0f);
  }
  ASSERT_EQ(target.moduleCount, 2);
  EXPECT_EQ(target.moduleIndices[0], c.first);
  EXPECT_EQ(target.moduleIndices[1], c.second);
  EXPECT_EQ(target.modules[0], M(c.first));
  EXPECT_EQ(target.modules[1], M(c.second));
  const uint32_t taken = c.prepend ? 0 : 1;
  EXPECT_EQ(target.modulePositions[taken].converted, c.prepend ? 255.0f : -5.0f);
  EXPECT_EQ(target.modulePositions[taken].reading, kNoReading);
  EXPECT_EQ(target.modulePositions[1 - taken].converted, 5.0f);
  EXPECT_EQ(target.leftNeighbourIndex, c.left);
  EXPECT_EQ(target.rightNeighbourIndex, c.right);
  EXPECT_EQ(target.leftNeighbour, M(c.left));
  EXPECT_EQ(target.rightNeighbour, M(c.right));
  EXPECT_EQ(target.FirstModuleIndex(), c.first);
  EXPECT_EQ(target.LastModuleIndex(), c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OnaTargetEnds,
    ::testing::Values(EndCase{"OpenPrependToFirst", false, 1, true, 0, 1, 4, 2},
                      EndCase{"OpenAppendToLast", false, 2, false, 2, 3, 1, 4},
                      EndCase{"ClosedPrependAcrossSeam", true, 0, true, 3, 0, 2, 1},
                      EndCase{"ClosedAppendAcrossSeam", true, 3, false, 3, 0, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnaTargetTest, NoNeighbourAtAnOpenEndTakesNothingIn) {
  Build(false);
  target.ResetToModule(0, 5.0f, topology);
  EXPECT_EQ(target.leftNeighbourIndex, 4u);  // the module count: none there
  target.PrependLeftNeighbour(topology, 255.0f);
  EXPECT_EQ(target.moduleCount, 1);
  target.ResetToModule(3, 5.0f, topology);
  target.AppendRightNeighbour(topology, -5.0f);
  EXPECT_EQ(target.moduleCount, 1);
  EXPECT_EQ(target.rightNeighbourIndex, 4u);
}

TEST_F(OnaTargetTest, RemovingTheLastModuleLeavesThePresentFlagToTheCaller) {
  Build(false);
  for (const bool stay : {false, true}) {
    target.ResetToModule(1, 5.0f, topology);
    target.AppendRightNeighbour(topology, -5.0f);
    target.RemoveFirstModule(stay);
    ASSERT_EQ(target.moduleCount, 1);
    EXPECT_EQ(target.leftNeighbourIndex, 1u);
    EXPECT_EQ(target.leftNeighbour, M(1));
    EXPECT_EQ(target.moduleIndices[0], 2u);
    EXPECT_EQ(target.modulePositions[0].converted, -5.0f);
    // The freed entry reads as one that never held a module.
    EXPECT_EQ(target.modulePositions[1].converted, kNoReading);
    EXPECT_EQ(target.modulePositions[1].reading, 0.0f);
    EXPECT_EQ(target.present, 1);
    target.RemoveLastModule(stay);
    EXPECT_EQ(target.moduleCount, 0);
    EXPECT_EQ(target.rightNeighbourIndex, 2u);
    EXPECT_EQ(target.rightNeighbour, M(2));
    EXPECT_EQ(target.present, stay ? 1 : 0) << stay;
    // Nothing more to remove.
    target.RemoveFirstModule(true);
    EXPECT_EQ(target.present, stay ? 1 : 0);
    // An empty target taking a module in becomes present.
    target.PrependLeftNeighbour(topology, 3.0f);
    EXPECT_EQ(target.moduleCount, 1);
    EXPECT_EQ(target.present, 1);
  }
}

TEST_F(OnaTargetTest, AFullTargetIgnoresEveryInsertion) {
  Build(false);
  IMotorModule* module = M(0);
  // Beyond the count and above position 6 are ignored even with room.
  target.InsertModule(module, 0, 1, 1.0f);
  EXPECT_EQ(target.moduleCount, 0);
  for (uint32_t k = 0; k < OnaTarget::kMaxModules; ++k) target.InsertModule(module, k, k, float(k));
  ASSERT_EQ(target.moduleCount, 7);
  // At the front: the entries move up by one.
  target.RemoveModuleAt(6);
  target.InsertModule(module, 40, 0, 40.0f);
  EXPECT_EQ(target.moduleIndices[0], 40u);
  EXPECT_EQ(target.moduleIndices[1], 0u);
  EXPECT_EQ(target.moduleIndices[6], 5u);
  EXPECT_EQ(target.modulePositions[6].converted, 5.0f);
  const OnaTarget before = target;
  target.InsertModule(module, 50, 0, 50.0f);
  target.InsertModule(module, 50, 7, 50.0f);
  target.leftNeighbour = M(3);
  target.leftNeighbourIndex = 3;
  target.PrependLeftNeighbour(topology, 50.0f);
  target.AppendRightNeighbour(topology, 50.0f);
  EXPECT_EQ(target.moduleCount, 7);
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(target.moduleIndices[k], before.moduleIndices[k]) << k;
  EXPECT_EQ(target.leftNeighbourIndex, 3u);
  // A removal past the count changes nothing.
  target.RemoveModuleAt(7);
  EXPECT_EQ(target.moduleCount, 7);
}

TEST_F(OnaTargetTest, ResolveNeighboursAndSetters) {
  Build(true);
  target.InsertModule(M(3), 3, 0, 1.0f);
  target.InsertModule(M(0), 0, 1, 1.0f);
  target.ResolveNeighbours(topology);
  EXPECT_EQ(target.leftNeighbourIndex, 2u);
  EXPECT_EQ(target.rightNeighbourIndex, 1u);
  EXPECT_EQ(target.rightNeighbour, M(1));
  target.SetLeftNeighbour(9, topology);
  EXPECT_EQ(target.leftNeighbourIndex, 9u);
  EXPECT_EQ(target.leftNeighbour, nullptr);
}

TEST_F(OnaTargetTest, TrackIdAndPositionUpdates) {
  target.trackId = 7;
  target.UpdatePosition(10.0f);
  EXPECT_EQ(target.trackPosition, 10.0f);
  EXPECT_EQ(target.positionChange, 0.0f);
  EXPECT_EQ(target.positionChangeValid, 1);
  target.UpdatePosition(12.5f);
  EXPECT_EQ(target.positionChange, 2.5f);
  target.SetTrackId(7);  // the same id keeps the change
  EXPECT_EQ(target.positionChange, 2.5f);
  EXPECT_EQ(target.positionChangeValid, 1);
  target.SetTrackId(8);
  EXPECT_EQ(target.trackId, 8u);
  EXPECT_EQ(target.positionChange, 0.0f);
  EXPECT_EQ(target.positionChangeValid, 0);
  target.UpdatePosition(100.0f);
  EXPECT_EQ(target.positionChange, 0.0f);
  EXPECT_EQ(target.trackPosition, 100.0f);
}

// --- the topology's operations ---------------------------------------------------------

struct PositionCase {
  const char* name;
  bool closed;
  bool ramps;
  uint32_t count;
  uint32_t indices[2];
  float positions[2];
  float expected;
};

class TargetPosition : public OnaTargetTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(TargetPosition, IsTheWeightedMeanOnTheTrack) {
  const PositionCase& c = GetParam();
  Build(c.closed);
  if (c.ramps) WithRamps();
  for (uint32_t i = 0; i < c.count; ++i) target.InsertModule(M(c.indices[i]), c.indices[i], i, c.positions[i]);
  EXPECT_NEAR(topology.TargetTrackPosition(target), c.expected, 1e-3);
}

// Ramps of 25 mm with slope 0.04 over the extended range [-10, 260].
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetPosition,
    ::testing::Values(
        PositionCase{"Empty", false, true, 0, {}, {}, 0.0f},
        PositionCase{"OneModuleInside", false, true, 1, {1}, {100.0f}, 362.0f},
        // Weights 0.6 (at 255) and 0.2 (at 257).
        PositionCase{"TwoOnTheirRamps", false, true, 2, {0, 1}, {245.0f, -5.0f}, 255.5f},
        // Without ramps the weight is 1 inside: the plain mean.
        PositionCase{"WithoutRamps", false, false, 2, {0, 1}, {245.0f, -5.0f}, 256.0f},
        // Both outside their extended ranges: the last module's position.
        PositionCase{"ZeroWeights", false, true, 2, {0, 1}, {-20.0f, -20.0f}, 242.0f},
        // 1026 (weight 0.08) and 8 unwrapped to 1046 (0.32): 1042, on the track 4.
        PositionCase{"AcrossTheSeam", true, true, 2, {3, 0}, {258.0f, -2.0f}, 4.0f},
        // An open track unwraps against the first module too, but keeps the result.
        PositionCase{"OpenTrackKeepsTheUnwrappedMean", false, true, 2, {3, 0}, {258.0f, -2.0f}, 1042.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnaTargetTest, UpdateTargetPositionFindsThePartOfThePosition) {
  Build(false);
  target.ResetToModule(1, 100.0f, topology);
  topology.UpdateTargetPosition(target);
  EXPECT_EQ(target.trackPosition, 362.0f);
  EXPECT_EQ(target.partPosition, 362.0f);
  EXPECT_EQ(target.part, M(1)->GetPart());
  EXPECT_EQ(target.partInfo.partObjectId, kPartA.objectId);
  EXPECT_EQ(target.partInfo.partLength, 517.0);
  // The module at the start of part B: the position lies in part B.
  target.ResetToModule(2, 100.0f, topology);
  topology.UpdateTargetPosition(target);
  EXPECT_EQ(target.trackPosition, 618.0f);
  EXPECT_EQ(target.positionChange, 256.0f);
  EXPECT_EQ(target.partPosition, 101.0f);
  EXPECT_EQ(target.partInfo.partObjectId, kPartB.objectId);
  // Without modules the part position moves by the last change.
  target.Clear();
  topology.UpdateTargetPosition(target);
  EXPECT_EQ(target.partPosition, 357.0f);
  EXPECT_EQ(target.trackPosition, 618.0f);
}

TEST_F(OnaTargetTest, MoveTargetToTrack) {
  Build(false);
  TrackTopology onlyB;
  onlyB.SetTrackId(kTrackId + 1);
  ASSERT_EQ(onlyB.AddPart(partB), QB_OK);
  // Modules 2 and 3 are modules 0 and 1 of the track of part B alone.
  target.ResetToModule(2, 200.0f, topology);
  target.AppendRightNeighbour(topology, -50.0f);
  topology.UpdateTargetPosition(target);
  ASSERT_TRUE(topology.MoveTargetToTrack(onlyB, target));
  EXPECT_EQ(target.moduleIndices[0], 0u);
  EXPECT_EQ(target.moduleIndices[1], 1u);
  EXPECT_EQ(target.leftNeighbourIndex, 2u);  // none on the open track of two modules
  EXPECT_EQ(target.rightNeighbourIndex, 2u);
  EXPECT_EQ(target.trackId, kTrackId + 1);
  EXPECT_EQ(target.positionChangeValid, 1);
  EXPECT_NEAR(target.trackPosition, (201.0f + 201.0f) / 2.0f, 1e-3);
  EXPECT_EQ(target.partInfo.partObjectId, kPartB.objectId);

  // Modules 1 and 2: module 1 is not on the new track; nothing changes.
  target.ResetToModule(1, 240.0f, topology);
  target.AppendRightNeighbour(topology, -12.0f);
  const OnaTarget before = target;
  EXPECT_FALSE(topology.MoveTargetToTrack(onlyB, target));
  EXPECT_EQ(target.moduleIndices[0], 1u);
  EXPECT_EQ(target.moduleIndices[1], 2u);
  EXPECT_EQ(target.trackId, before.trackId);
  EXPECT_EQ(target.rightNeighbourIndex, before.rightNeighbourIndex);
  // A module found on the new track before the missing one goes back too.
  OnaTarget reversed;
  reversed.InsertModule(M(2), 2, 0, 1.0f);
  reversed.InsertModule(M(1), 1, 1, 1.0f);
  EXPECT_FALSE(topology.MoveTargetToTrack(onlyB, reversed));
  EXPECT_EQ(reversed.moduleIndices[0], 2u);
  EXPECT_EQ(reversed.moduleIndices[1], 1u);
}

}  // namespace
}  // namespace topologytest
