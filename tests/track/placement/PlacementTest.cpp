// The placement of state 11: the positions the cursor hands out, the modes
// and orders that give them to the movers, the pass that counts and binds
// them, and positions that lie on no module of their part.
#include <gtest/gtest.h>

#include <string>

#include "qb/AllocationCounter.h"
#include "track/placement/PlacementWorld.h"

namespace placementtest {
namespace {

using Positions = std::vector<std::pair<uint32_t, double>>;

constexpr uint32_t kPartA = kFirstPartId, kPartB = kFirstPartId + 1, kPartC = kFirstPartId + 2;

// --- placement mode 0 as a table -----------------------------------------------------------

struct EvenCase {
  const char* what;
  uint32_t parts;   // of 500 mm each (two modules of 250)
  uint32_t movers;
  uint32_t sortOrder;
  Positions expected;  // configured part and position per registry mover
  uint32_t placed;
};

void PrintTo(const EvenCase& c, std::ostream* os) { *os << c.what; }

Positions EvenOnTwoParts() {
  Positions p;
  for (uint32_t k = 0; k < 8; ++k) p.push_back({kPartA, 40.0 + 60.0 * k});
  for (uint32_t k = 0; k < 4; ++k) p.push_back({kPartB, 20.0 + 60.0 * k});
  return p;
}
Positions RunningOut(uint32_t movers) {
  Positions p;
  for (uint32_t k = 0; k < 8; ++k) p.push_back({kPartA, 40.0 + 60.0 * k});
  for (uint32_t k = 0; k < 8; ++k) p.push_back({kPartB, 20.0 + 60.0 * k});
  while (p.size() < movers) p.push_back({0, 0.0});
  return p;
}
Positions Reversed(Positions p) { return Positions(p.rbegin(), p.rend()); }

class EvenPlacement : public PlacementWorld, public ::testing::WithParamInterface<EvenCase> {};

TEST_P(EvenPlacement, GivesThePositionsAlongThePartsAndCountsThePass) {
  const EvenCase& c = GetParam();
  MakeMovers(c.movers);
  std::vector<PartSpec> specs;
  for (uint32_t k = 0; k < c.parts; ++k) specs.push_back(PartOf(k, 2));
  MakeTrack(specs);
  StartPlacement(c.sortOrder);
  Detection().Cycle();
  EXPECT_EQ(Configured(), c.expected);
  EXPECT_EQ(Placed(), c.placed);
  EXPECT_EQ(*Detection().GetValue(DetectionValue::Detected), c.placed);
  EXPECT_EQ(*Detection().GetValue(DetectionValue::Expected), c.movers);
  if (c.placed == c.movers) {
    EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
    EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    EXPECT_EQ(Included(), c.movers);
    EXPECT_EQ(Detection().MoversDetected(), c.movers);
    EXPECT_EQ(Detection().MoversValid(), c.movers);
    EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{3}));
    // Every placed mover carries full strength and its record names its place.
    ASSERT_EQ(Detection().LastRecords()->Size(), c.movers);
    for (double strength : Detection().LastStrengths()) EXPECT_DOUBLE_EQ(strength, 1.0);
  } else {
    EXPECT_EQ(Detection().State(), MoverDetection::kStatePlacement);
    EXPECT_EQ(Detection().Result(), MoverDetection::kResultCountMismatch);
    EXPECT_EQ(Included(), 0u);
    EXPECT_EQ(ReportsOf(5001), (std::vector<std::vector<double>>{{double(c.movers), double(c.placed)}}));
    // The whole state runs again in the next cycle, with the same outcome.
    Detection().Cycle();
    EXPECT_EQ(Placed(), c.placed);
    EXPECT_EQ(ReportsOf(5001).size(), 2u);
    EXPECT_EQ(Detection().PassCounters()->passes, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvenPlacement,
    ::testing::Values(EvenCase{"two parts, twelve movers", 2, 12, 1, EvenOnTwoParts(), 12},
                      EvenCase{"sort order 0 hands the first position to the last mover", 2, 12, 0,
                               Reversed(EvenOnTwoParts()), 12},
                      EvenCase{"sort order 7 counts as 0", 2, 12, 7, Reversed(EvenOnTwoParts()), 12},
                      EvenCase{"twenty movers: the cursor runs out after the 16th", 2, 20, 1, RunningOut(20), 16},
                      // The 17th position, 500, is the end of the second part.
                      EvenCase{"a position at a part's end ends the cursor", 3, 20, 1, RunningOut(20), 16}),
    [](const ::testing::TestParamInfo<EvenCase>& info) { return "Case" + std::to_string(info.index); });

// --- the cursor on its own ------------------------------------------------------------------

class Cursor : public PlacementWorld {};

TEST_F(Cursor, RunsOverShortPartsAndAnswersNothingOnceDone) {
  // 500, 250 and 250: spacing 300 from 40 steps over the second part.
  MakeTrack({PartOf(0, 2), PartOf(1, 1), PartOf(2, 1)});
  Noise().StartPosition = 40.0;
  Noise().Spacing = 300.0;
  PlacementCursor cursor(access->GetRegistry()->parts, &Noise());
  const PlacementPosition expected[] = {{40.0, kPartA}, {340.0, kPartA}, {140.0, kPartB}, {190.0, kPartC}};
  for (const PlacementPosition& e : expected) {
    const PlacementPosition p = cursor.Next();
    EXPECT_DOUBLE_EQ(p.position, e.position);
    EXPECT_EQ(p.partId, e.partId);
  }
  EXPECT_FALSE(cursor.Done());
  for (int i = 0; i < 3; ++i) {
    const PlacementPosition p = cursor.Next();
    EXPECT_EQ(p.partId, 0u);
    EXPECT_DOUBLE_EQ(p.position, 0.0);
    EXPECT_TRUE(cursor.Done());
  }
}

TEST_F(Cursor, AFirstPositionAtThePartEndIsAnswered) {
  MakeTrack({PartOf(0, 2), PartOf(1, 2)});
  Noise().StartPosition = 500.0;
  Noise().Spacing = 100.0;
  PlacementCursor cursor(access->GetRegistry()->parts, &Noise());
  PlacementPosition p = cursor.Next();
  EXPECT_DOUBLE_EQ(p.position, 500.0);
  EXPECT_EQ(p.partId, kPartA);
  p = cursor.Next();
  EXPECT_DOUBLE_EQ(p.position, 100.0);
  EXPECT_EQ(p.partId, kPartB);
}

TEST_F(Cursor, WithoutPartsItIsDoneAtOnce) {
  PlacementCursor cursor(access->GetRegistry()->parts, &Noise());
  EXPECT_EQ(cursor.Next().partId, 0u);
  EXPECT_TRUE(cursor.Done());
}

// --- configured count, configured positions -----------------------------------------------

class Placement : public PlacementWorld {};

TEST_F(Placement, AConfiguredCountBelowTheRegistrysPlacesOnlyThatMany) {
  MakeMovers(8);
  MakeTrack({PartOf(0, 4)});
  Config().ExpectedMoverCount = 5;
  StartPlacement();
  Detection().Cycle();
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  EXPECT_EQ(*Detection().GetValue(DetectionValue::Expected), 5u);
  EXPECT_EQ(Detection().MoversDetected(), 5u);
  EXPECT_EQ(Placed(), 5u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(movers[k]->IsIncluded(), k < 5) << k;
    // The movers left out keep their configuration.
    EXPECT_EQ(movers[k]->GetConfiguredPartId(), k < 5 ? kPartA : 0u) << k;
  }
  EXPECT_EQ(ReportsOf(5001).size(), 0u);
  EXPECT_EQ(ReportsOf(5002).size(), 0u);
}

struct ConfiguredCase {
  const char* what;
  double position;
  bool placed;
  uint32_t module;     // on the track, when placed
  double trackPosition;
};

void PrintTo(const ConfiguredCase& c, std::ostream* os) { *os << c.what; }

class ConfiguredPositions : public PlacementWorld, public ::testing::WithParamInterface<ConfiguredCase> {};

// Part A: start extension 10, two modules, end extension 5 (515 long);
// part B behind it. Positions on part B, whose first module starts at 10
// within the part and at 525 on the track.
TEST_P(ConfiguredPositions, ArePlacedOnlyOnAModuleOfTheirPart) {
  const ConfiguredCase& c = GetParam();
  MakeMovers(1);
  MakeTrack({PartOf(0, 2, 10.0f, 5.0f), PartOf(1, 2, 10.0f, 5.0f)});
  Noise().PlacementMode = 1;
  movers[0]->SetConfiguredPartId(kPartB);
  movers[0]->SetConfiguredPartPosition(c.position);
  StartPlacement();
  Detection().Cycle();
  const MoverPositionState& s = *movers[0]->PositionState();
  EXPECT_EQ(s.valid != 0, c.placed);
  if (c.placed) {
    EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    EXPECT_EQ(s.currentModuleIndex, c.module);
    EXPECT_DOUBLE_EQ(s.trackPosition, c.trackPosition);
    EXPECT_DOUBLE_EQ(s.partPosition, c.position);
    EXPECT_EQ(s.partInfo.partObjectId, kPartB);
  } else {
    EXPECT_EQ(Detection().Result(), MoverDetection::kResultCountMismatch);
    EXPECT_EQ(ReportsOf(5001), (std::vector<std::vector<double>>{{1.0, 0.0}}));
    EXPECT_EQ(movers[0]->PositionState()->trackPosition, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfiguredPositions,
    ::testing::Values(ConfiguredCase{"inside the first module", 100.0, true, 2, 615.0},
                      ConfiguredCase{"exactly at the first module's start", 10.0, true, 2, 525.0},
                      ConfiguredCase{"inside the second module", 400.0, true, 3, 915.0},
                      ConfiguredCase{"exactly at the last module's end", 510.0, true, 3, 1025.0},
                      ConfiguredCase{"in the start extension", 5.0, false, 0, 0.0},
                      ConfiguredCase{"at the part's start", 0.0, false, 0, 0.0},
                      ConfiguredCase{"in the end extension", 512.0, false, 0, 0.0},
                      ConfiguredCase{"beyond the part's length", 600.0, false, 0, 0.0},
                      ConfiguredCase{"before the part", -20.0, false, 0, 0.0}),
    [](const ::testing::TestParamInfo<ConfiguredCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(Placement, AMoverOnAPartOfNoIncludedTrackIsNotPlaced) {
  MakeMovers(2);
  MakeTrack({PartOf(0, 2)});
  TrackTopology& other = MakeTrack({PartOf(1, 2)});
  other.IncludedInDetectionFlag() = 0;
  Noise().PlacementMode = 5;
  movers[0]->SetConfiguredPartId(kPartA);
  movers[0]->SetConfiguredPartPosition(100.0);
  movers[1]->SetConfiguredPartId(kPartB);
  movers[1]->SetConfiguredPartPosition(100.0);
  StartPlacement();
  Detection().Cycle();
  EXPECT_EQ(Placed(), 1u);
  EXPECT_EQ(ReportsOf(5001), (std::vector<std::vector<double>>{{2.0, 1.0}}));
}

// --- placement mode 2 ------------------------------------------------------------------------

TEST_F(Placement, RandomSpacingFollowsFromTheTotalLengthAndTheGenerator) {
  MakeMovers(8);
  // 19 modules: 4750 mm on a closed track.
  MakeTrack({PartOf(0, 19)}, true);
  Noise().PlacementMode = 2;
  Noise().SetSeed(4711);
  Noise().SetFixedSeed(1);
  const NoiseRecord before = Noise();
  // The draws as the placement makes them, from the same seed.
  Random replay;
  replay.state = 4711;
  const double s = 4750.0 / 10.0 * 0.95;
  ASSERT_DOUBLE_EQ(s, 451.25);
  double first = replay.NextInRange(0.1, 1.81) * s;
  EXPECT_GE(first, 45.125);
  EXPECT_LE(first, 816.7625);
  if (Detection().Limits().window > first) first += Detection().Limits().window;
  const double noise = replay.NextInRange(0.05, 0.51) * s;
  std::vector<double> expected;
  double x = first + replay.NextInRange(0.0, noise);
  for (uint32_t k = 0; k < 8; ++k) {
    if (k > 0) x += s + replay.NextInRange(0.0, noise);
    expected.push_back(x);
  }
  StartPlacement(1);
  Detection().Cycle();
  ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(movers[k]->GetConfiguredPartId(), kPartA) << k;
    EXPECT_NEAR(movers[k]->GetConfiguredPartPosition(), expected[k], 1e-9) << k;
    EXPECT_NEAR(movers[k]->PositionState()->trackPosition, expected[k], 1e-9) << k;
  }
  // The settings are back, the generator has moved on.
  EXPECT_EQ(Noise().Spacing, before.Spacing);
  EXPECT_EQ(Noise().StartPosition, before.StartPosition);
  EXPECT_EQ(Noise().SpacingNoise, before.SpacingNoise);
  EXPECT_EQ(Noise().PlacementNoiseEnabled, before.PlacementNoiseEnabled);
  EXPECT_EQ(Noise().Generator.state, replay.state);
}

TEST_F(Placement, RandomSpacingThatRunsOutChangesNoMover) {
  MakeMovers(8);
  MakeTrack({PartOf(0, 19)}, true);
  Noise().PlacementMode = 2;
  // A window far beyond the parts puts the first position off them.
  Detection().SetDetectionWindow(0, 9000.0);
  for (Mover* m : movers) {
    m->SetConfiguredPartId(kPartA);
    m->SetConfiguredPartPosition(123.0);
  }
  StartPlacement();
  Detection().Cycle();
  for (Mover* m : movers) EXPECT_DOUBLE_EQ(m->GetConfiguredPartPosition(), 123.0);
  // All eight at one place: eight detections, but every one of them counts.
  EXPECT_EQ(Placed(), 8u);
}

// --- aborts, allocations -------------------------------------------------------------------

TEST_F(Placement, AnAbortOfTheCountsIsNotFollowedByAPlacement) {
  MakeMovers(3);
  MakeTrack({PartOf(0, 2)});
  SetStatus(movers[1], 0x27);
  StartPlacement();
  Detection().Cycle();
  EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultEnabledMovers);
  EXPECT_EQ(Placed(), 0u);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{9062}));
}

// Mode 0 runs out after 16 movers; mode 2 runs out at once behind a window
// beyond the parts and leaves the movers where mode 0 put them: every pass
// mismatches and the whole state runs again.
TEST_F(Placement, APassThatRepeatsAllocatesNothing) {
  MakeMovers(20);
  MakeTrack({PartOf(0, 2), PartOf(1, 2)});
  Detection().SetDetectionWindow(0, 9000.0);
  StartPlacement();
  Detection().Cycle();
  ASSERT_EQ(Detection().State(), MoverDetection::kStatePlacement);
  Detection().SetLogger(nullptr);  // the test's logger keeps what it is told
  qbstandin::AllocationScope scope;
  for (uint32_t i = 0; i < 200; ++i) {
    Noise().PlacementMode = i % 2 == 0 ? 0 : 2;
    Detection().Cycle();
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(Detection().State(), MoverDetection::kStatePlacement);
  EXPECT_EQ(Detection().PassCounters()->passes, 201u);
  EXPECT_EQ(Placed(), 16u);
}

}  // namespace
}  // namespace placementtest
