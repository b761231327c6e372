// The topology's geometry: how parts and modules are placed, the position
// conversions, wrap, the module lookups, the neighbours, the step across
// modules and the iterator.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qb/AllocationCounter.h"
#include "track/topology/TopologyFixture.h"

namespace topologytest {
namespace {

// An absolute tolerance for the conversion and step tables. EXPECT_DOUBLE_EQ allows only a few
// units in the last place, which is next to nothing where a row expects 0.0.
constexpr double kEps = 1e-9;

TEST(TopologyBuild, APartAddsItsExtensionsGapsAndModules) {
  PartBuilder parts;
  TrackTopology topology;
  // The second number of a module is the gap before it, so the second module starts at 10 + 250 +
  // 2 = 262 and the part ends at 262 + 250 + 5 = 517.
  Core::Part* part = parts.Make({0x05000001, 10.0f, 5.0f, {{250.0, 0.0}, {250.0, 2.0}}});
  ASSERT_EQ(topology.AddPart(part), QB_OK);
  EXPECT_DOUBLE_EQ(topology.Length(), 517.0);
  EXPECT_DOUBLE_EQ(topology.HalfLength(), 258.5);
  ASSERT_EQ(topology.ModuleCount(), 2u);
  EXPECT_DOUBLE_EQ(topology.SegmentAt(0)->moduleStartInPart, 10.0);
  EXPECT_DOUBLE_EQ(topology.SegmentAt(1)->moduleStartInPart, 262.0);
  EXPECT_DOUBLE_EQ(topology.SegmentAt(1)->moduleTrackStart, 262.0);
  EXPECT_DOUBLE_EQ(topology.SegmentAt(1)->moduleLength, 250.0);
  // One past the last module gives null, not the last segment.
  EXPECT_EQ(topology.SegmentAt(2), nullptr);
  // The part's own length agrees with what it adds to the track.
  EXPECT_DOUBLE_EQ(part->GetLength(), 517.0);
  EXPECT_EQ(topology.SegmentAt(0)->partInfo.partObjectId, 0x05000001u);
  EXPECT_DOUBLE_EQ(topology.SegmentAt(0)->partInfo.partLength, 517.0);
}

TEST_F(TwoPartTrack, SegmentsFollowEachOtherWithTheGapsAndExtensionsBetween) {
  Build(false);
  struct Row {
    double trackStart, inPart, partStart;
    uint32_t partId;
  };
  // Part B begins where part A's end extension stops, at 517. Its first module has a gap of 1 and
  // so starts at 1 in the part and 518 on the track; the next starts at 1 + 250 = 251 and 768.
  // With the end extension the track is 768 + 250 + 20 = 1038 long.
  const Row expected[] = {{10, 10, 0, kPartA.objectId},
                          {262, 262, 0, kPartA.objectId},
                          {518, 1, 517, kPartB.objectId},
                          {768, 251, 517, kPartB.objectId}};
  ASSERT_EQ(topology.ModuleCount(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TrackSegment* s = topology.SegmentAt(i);
    EXPECT_DOUBLE_EQ(s->moduleTrackStart, expected[i].trackStart);
    EXPECT_DOUBLE_EQ(s->moduleStartInPart, expected[i].inPart);
    EXPECT_DOUBLE_EQ(s->partStartOnTrack, expected[i].partStart);
    EXPECT_EQ(s->partInfo.partObjectId, expected[i].partId);
    EXPECT_EQ(topology.ModuleAt(i), &parts.ModuleNumber(i));
    EXPECT_EQ(topology.ModuleIndexById(parts.ModuleNumber(i).objectId), i);
  }
  EXPECT_DOUBLE_EQ(topology.Length(), 1038.0);
  EXPECT_EQ(topology.PartCount(), 2u);
  EXPECT_EQ(topology.ModuleAt(4), nullptr);
  // An id that is not on the track gives the module count, so a result has to be compared with
  // ModuleCount() before it is used as an index.
  EXPECT_EQ(topology.ModuleIndexById(0x0509FFFF), 4u);
  EXPECT_EQ(topology.ModuleById(parts.ModuleNumber(2).objectId), &parts.ModuleNumber(2));
  EXPECT_TRUE(topology.ContainsPart(kPartB.objectId));
  EXPECT_FALSE(topology.ContainsPart(0x05000009));
  EXPECT_DOUBLE_EQ(topology.PartStartById(kPartB.objectId), 517.0);
  // Zero is also the start of the first part, so this answer alone does not tell an unknown part
  // from part A; ContainsPart does.
  EXPECT_DOUBLE_EQ(topology.PartStartById(0x05000009), 0.0);
}

TEST_F(TwoPartTrack, APartIsRefusedWhenNullAlreadyAddedOrWithoutModules) {
  Build(false);
  Core::Part* empty = parts.Make({0x05000003, 7.0f, 3.0f, {}});
  // The cast gives the list one element type; a bare nullptr beside Core::Part* pointers would not
  // deduce.
  for (Core::Part* refused : {static_cast<Core::Part*>(nullptr), partA, partB, empty}) {
    EXPECT_EQ(topology.AddPart(refused), QB_DEV_ERROR);
  }
  // A refusal must leave nothing behind: the extensions of the empty part, 7 + 3, would otherwise
  // have made the track 1048 long.
  EXPECT_DOUBLE_EQ(topology.Length(), 1038.0);
  EXPECT_EQ(topology.ModuleCount(), 4u);
  EXPECT_EQ(topology.PartCount(), 2u);
  // A part without modules is as long as its two extensions.
  EXPECT_DOUBLE_EQ(empty->GetLength(), 10.0);
}

TEST(TopologyWrap, OneCorrectionOnAClosedTrackNoneOnAnOpenOne) {
  PartBuilder parts;
  TrackTopology topology;
  ASSERT_EQ(topology.AddPart(parts.Make({0x05000001, 0.0f, 0.0f, {{250, 0}, {250, 0}, {250, 0}, {250, 0}}})),
            QB_OK);
  ASSERT_DOUBLE_EQ(topology.Length(), 1000.0);
  struct Case {
    double x, closed, open;
  };
  // The length itself stays 1000 and is not turned into 0; only a position beyond it is moved. At
  // most one length is added or taken away, so 2500 ends at 1500 and -1500 at -500, both still off
  // the track. Callers must therefore pass positions less than one length outside.
  const Case cases[] = {{1000.0, 1000.0, 1000.0}, {1000.5, 0.5, 1000.5}, {-0.5, 999.5, -0.5},
                        {2500.0, 1500.0, 2500.0}, {0.0, 0.0, 0.0},       {-1500.0, -500.0, -1500.0}};
  for (const Case& c : cases) {
    // The flag is switched on a track that is already built, so Wrap has to read it at the call
    // and not rely on its value when the part was added.
    topology.ClosedFlag() = 1;
    EXPECT_DOUBLE_EQ(topology.Wrap(c.x), c.closed) << c.x;
    topology.ClosedFlag() = 0;
    EXPECT_DOUBLE_EQ(topology.Wrap(c.x), c.open) << c.x;
  }
}

TEST_F(TwoPartTrack, ConversionsBetweenModulePartAndTrack) {
  Build(true);
  struct Case {
    const char* what;
    double actual, expected;
  };
  // Module 3 at 275 is 768 + 275 = 1043, less 1038 is 5. PartToTrackPosition takes a module index
  // but counts from the start of that module's part: 517 + 530 = 1047 gives 9. Towards a module, a
  // distance of more than half the track (519) goes the other way round: 1037 - 10 = 1027 becomes
  // -11, and 3 - 768 = -765 becomes 273. PartPositionToTrackPosition answers 0.0 for an unknown
  // part, for a position beyond the part and for one up to its first module's start.
  const Case cases[] = {
      {"module 1 to track", topology.ModuleToTrackPosition(1, 100.0), 362.0},
      {"last module past the wrap", topology.ModuleToTrackPosition(3, 275.0), 5.0},
      {"part B start to track", topology.PartToTrackPosition(2, 0.0), 517.0},
      {"part position past the wrap", topology.PartToTrackPosition(3, 530.0), 9.0},
      {"track to module 2", topology.TrackToModulePosition(2, 600.0), 82.0},
      // The shorter way round: the first module seen from just below the
      // end of the track, the last one from just past its start.
      {"first module from the end", topology.TrackToModulePosition(0, 1037.0), -11.0},
      {"last module from the start", topology.TrackToModulePosition(3, 3.0), 273.0},
      {"part B position 100", topology.PartPositionToTrackPosition(kPartB.objectId, 100.0), 617.0},
      {"part B in its end extension", topology.PartPositionToTrackPosition(kPartB.objectId, 510.0), 1027.0},
      {"part A in its start extension", topology.PartPositionToTrackPosition(kPartA.objectId, 5.0), 0.0},
      {"part A at its first module's start", topology.PartPositionToTrackPosition(kPartA.objectId, 10.0), 0.0},
      {"part A beyond its length", topology.PartPositionToTrackPosition(kPartA.objectId, 600.0), 0.0},
      {"a part not on the track", topology.PartPositionToTrackPosition(0x05000009, 100.0), 0.0},
      // An index past the modules leaves the position as it is.
      {"module past the count", topology.ModuleToTrackPosition(4, 12.0), 12.0},
      {"track to module past the count", topology.TrackToModulePosition(9, 12.0), 12.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.actual, c.expected, kEps) << c.what;

  // Open, the same inputs keep their plain sums: 1037 - 10 = 1027, and 768 + 275 = 1043 although
  // the track ends at 1038.
  topology.ClosedFlag() = 0;
  EXPECT_DOUBLE_EQ(topology.TrackToModulePosition(0, 1037.0), 1027.0);
  EXPECT_DOUBLE_EQ(topology.ModuleToTrackPosition(3, 275.0), 1043.0);
}

// The scan the module lookup stands for: from index 1 on, the last module
// whose start is at or before t.
uint32_t ScanModuleIndexAt(const TrackTopology& topology, double t) {
  const uint32_t n = topology.ModuleCount();
  // Both ends belong to the track, and outside them the answer is the module count.
  if (t < 0.0 || t > topology.Length()) return n;
  if (n < 2) return 0;
  // Module 0 is the answer without a look at its start, so positions in the start extension before
  // it count as its own.
  uint32_t k = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (topology.SegmentAt(i)->moduleTrackStart > t) break;
    k = i;
  }
  return k;
}

TEST_F(TwoPartTrack, ModuleIndexAtTrackPositions) {
  Build(false);
  struct Case {
    double t;
    uint32_t index;
  };
  // A gap belongs to the module before it: 261.9 is still module 0, and 517.5 is module 1 although
  // part B has already begun at 517. NaN compares false with both bounds, so a plain test for
  // "below 0 or above the length" would let it through; the lookup must still answer 4.
  const Case cases[] = {{-0.001, 4}, {0.0, 0},   {9.0, 0},   {261.9, 0}, {262.0, 1},  {517.5, 1},
                        {518.0, 2},  {767.9, 2}, {768.0, 3}, {1038, 3},  {1038.001, 4}, {std::nan(""), 4}};
  for (const Case& c : cases) EXPECT_EQ(topology.ModuleIndexAt(c.t), c.index) << c.t;
}

TEST(TopologyModuleIndexAt, OneModuleTrackGivesZeroForEveryPositionOnIt) {
  PartBuilder parts;
  TrackTopology topology;
  ASSERT_EQ(topology.AddPart(parts.Make({0x05000001, 5.0f, 5.0f, {{250, 0}}})), QB_OK);
  // The track is 5 + 250 + 5 = 260 long, so these probes cover the start extension, the module and
  // the very end.
  for (double t : {0.0, 4.0, 130.0, 260.0}) EXPECT_EQ(topology.ModuleIndexAt(t), 0u) << t;
  EXPECT_EQ(topology.ModuleIndexAt(260.5), 1u);
}

TEST(TopologyModuleIndexAt, BinarySearchEqualsTheScanOnRandomLayouts) {
  // The fixed seed gives the same layouts on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> length(1.0, 300.0), gap(0.0, 20.0), extension(0.0, 30.0);
  // At least one module per part, because AddPart refuses a part without any.
  std::uniform_int_distribution<int> partCount(1, 4), moduleCount(1, 9);
  for (int layout = 0; layout < 40; ++layout) {
    PartBuilder parts;
    TrackTopology topology;
    const int count = partCount(random);
    for (int p = 0; p < count; ++p) {
      PartSpec spec{0x05000001u + p, static_cast<float>(extension(random)), static_cast<float>(extension(random)), {}};
      const int modules = moduleCount(random);
      // The braces evaluate from left to right, which keeps the order of the random draws fixed.
      // The first module of a part gets no gap here; that layout is covered by part B of the
      // fixture.
      for (int m = 0; m < modules; ++m) spec.modules.push_back({length(random), m == 0 ? 0.0 : gap(random)});
      ASSERT_EQ(topology.AddPart(parts.Make(spec)), QB_OK);
    }
    // Ten units beyond either end, so that the answer for positions off the track is compared as
    // well.
    std::uniform_real_distribution<double> position(-10.0, topology.Length() + 10.0);
    for (int probe = 0; probe < 200; ++probe) {
      const double t = position(random);
      ASSERT_EQ(topology.ModuleIndexAt(t), ScanModuleIndexAt(topology, t)) << "layout " << layout << " t " << t;
    }
    // Random positions hardly ever hit a start exactly, and there a search that uses < in place of
    // <= would go wrong, so the starts are probed on their own.
    for (uint32_t i = 0; i < topology.ModuleCount(); ++i) {
      const double start = topology.SegmentAt(i)->moduleTrackStart;
      ASSERT_EQ(topology.ModuleIndexAt(start), ScanModuleIndexAt(topology, start));
    }
  }
}

TEST_F(TwoPartTrack, NeighboursWrapOnlyOnAClosedTrack) {
  Build(false);
  struct Case {
    uint32_t index, openPrevious, openNext, closedPrevious, closedNext;
  };
  // The count, 4, stands for no neighbour. An index that is itself past the modules, 4 or 77, has
  // none on a closed track either and is not wrapped onto a module.
  const Case cases[] = {{0, 4, 1, 3, 1}, {1, 0, 2, 0, 2}, {3, 2, 4, 2, 0}, {4, 4, 4, 4, 4}, {77, 4, 4, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    topology.ClosedFlag() = 0;
    EXPECT_EQ(topology.PreviousModuleIndex(c.index), c.openPrevious);
    EXPECT_EQ(topology.NextModuleIndex(c.index), c.openNext);
    topology.ClosedFlag() = 1;
    EXPECT_EQ(topology.PreviousModuleIndex(c.index), c.closedPrevious);
    EXPECT_EQ(topology.NextModuleIndex(c.index), c.closedNext);
  }
  // The loop leaves the track closed; it has to be open again for module 0 to have no predecessor.
  topology.ClosedFlag() = 0;
  const ModuleNeighbourhood first = topology.Neighbourhood(0);
  EXPECT_EQ(first.module, &parts.ModuleNumber(0));
  EXPECT_EQ(first.previousModule, nullptr);
  EXPECT_EQ(first.nextModule, &parts.ModuleNumber(1));
  EXPECT_EQ(first.previousIndex, 4u);
  EXPECT_EQ(first.nextIndex, 1u);
  // These two fields mark "none" with all bits set, unlike the neighbour indices, which use the
  // module count.
  EXPECT_EQ(first.rowIndex, 0xFFFFFFFFu);
  EXPECT_EQ(first.spareIndex, 0xFFFFFFFFu);
  EXPECT_EQ(first.reachedModule, nullptr);
  const ModuleNeighbourhood outside = topology.Neighbourhood(9);
  EXPECT_EQ(outside.module, nullptr);
  EXPECT_EQ(outside.previousModule, nullptr);
  EXPECT_EQ(outside.nextModule, nullptr);
}

TEST(TopologyNeighbours, AClosedSingleModuleTrackIsItsOwnNeighbour) {
  PartBuilder parts;
  TrackTopology topology;
  topology.ClosedFlag() = 1;
  ASSERT_EQ(topology.AddPart(parts.Make({0x05000001, 0.0f, 0.0f, {{250, 0}}})), QB_OK);
  // With one module, wrapping in either direction leads back to index 0, so code that walks the
  // neighbours must cope with meeting the same module three times.
  EXPECT_EQ(topology.PreviousModuleIndex(0), 0u);
  EXPECT_EQ(topology.NextModuleIndex(0), 0u);
  const ModuleNeighbourhood only = topology.Neighbourhood(0);
  EXPECT_EQ(only.previousModule, only.module);
  EXPECT_EQ(only.nextModule, only.module);
}

// The step keeps the part position continuous across the gaps between
// modules and the extensions between parts: a position p on module i
// always lies at p + that module's start within its part.
TEST_F(TwoPartTrack, StepAcrossModulesKeepsThePartPositionAcrossGaps) {
  Build(true);
  struct Case {
    const char* what;
    uint32_t index;
    double p;
    uint32_t newIndex;
    double partPosition;
  };
  // A step is taken as soon as p leaves 0 to 250, even if the gap is not yet crossed: 251 on
  // module 0 is part position 261, which is -1 on module 1 (262 - 1). Between parts the position
  // is recounted from the new part: 262 + 255 = 517 is the end of A and so 0 in B, and 1 - 3 = -2
  // in B is 515 in A. Over the wrap, 251 + 275 = 526 less B's 521 gives 5.
  const Case cases[] = {
      {"on the module", 0, 100.0, 0, 110.0},
      {"over the gap of 2 onto module 1", 0, 251.0, 1, 261.0},
      {"into module 1 beyond the gap", 0, 255.0, 1, 265.0},
      {"back from module 1 over the gap", 1, -1.0, 0, 261.0},
      {"from part A into part B", 1, 255.0, 2, 0.0},
      {"from part B back into part A", 2, -3.0, 1, 515.0},
      {"over the wrap onto the first module", 3, 275.0, 0, 5.0},
      {"back over the wrap onto the last module", 0, -20.0, 3, 511.0},
  };
  for (const Case& c : cases) {
    // The index goes in as the current module and comes back as the one reached, so the step works
    // on a copy of the row's value.
    uint32_t index = c.index;
    const double position = topology.StepAcrossModules(*topology.SegmentAt(c.index), c.p, index);
    EXPECT_EQ(index, c.newIndex) << c.what;
    EXPECT_NEAR(position, c.partPosition, kEps) << c.what;
  }
}

TEST_F(TwoPartTrack, StepAcrossModulesStaysOnTheModuleAtAnOpenEnd) {
  Build(false);
  uint32_t index = 3;
  // With no next module the position simply runs on in the part, 251 + 262 = 513, and the index is
  // left alone.
  EXPECT_DOUBLE_EQ(topology.StepAcrossModules(*topology.SegmentAt(3), 262.0, index), 513.0);
  EXPECT_EQ(index, 3u);
  index = 0;
  EXPECT_DOUBLE_EQ(topology.StepAcrossModules(*topology.SegmentAt(0), -4.0, index), 6.0);
  EXPECT_EQ(index, 0u);
  // The position comes from the segment passed in, 262 + 5 = 267; an index that does not fit it is
  // neither used nor corrected while p lies on the module.
  index = 7;
  EXPECT_DOUBLE_EQ(topology.StepAcrossModules(*topology.SegmentAt(1), 5.0, index), 267.0);
  EXPECT_EQ(index, 7u);
}

// Where the modules abut, the step gives what adding the next module's
// start within its part to p - length gives.
TEST(TopologyStep, WhereModulesAbutTheStepIsTheModuleLengthAway) {
  PartBuilder parts;
  TrackTopology topology;
  ASSERT_EQ(topology.AddPart(parts.Make({0x05000001, 0.0f, 0.0f, {{250, 0}, {200, 0}, {250, 0}}})), QB_OK);
  uint32_t index = 0;
  EXPECT_DOUBLE_EQ(topology.StepAcrossModules(*topology.SegmentAt(0), 260.0, index), 260.0 - 250.0 + 250.0);
  EXPECT_EQ(index, 1u);
  index = 2;
  // Module 2 starts at 450, so -5 on it is 445, which is 195 on module 1 with its start at 250.
  EXPECT_DOUBLE_EQ(topology.StepAcrossModules(*topology.SegmentAt(2), -5.0, index), 200.0 - 5.0 + 250.0);
  EXPECT_EQ(index, 1u);
}

TEST_F(TwoPartTrack, TheIteratorDeliversEveryModuleInTrackOrder) {
  Build(false);
  CandidateMover mover;
  topology.ReserveDetectionCandidates(4, 2);
  // Added before the reset to show that ResetIterator also empties the candidates of the previous
  // walk.
  topology.AddDetectionCandidate(&mover);
  topology.ResetIterator();
  EXPECT_TRUE(topology.DetectionCandidates().Empty());
  EXPECT_EQ(topology.IteratorCounter(), TrackTopology::kNoModuleDelivered);
  std::vector<IMotorModule*> delivered;
  std::vector<bool> atEnd;
  while (topology.NextModule()) {
    delivered.push_back(topology.IteratorModule());
    // True while the last module is the current one, not only after the walk has run out.
    atEnd.push_back(topology.IsIteratorAtEnd());
    const ModuleNeighbourhood here = topology.CurrentNeighbourhood();
    EXPECT_EQ(here.index, topology.IteratorCounter());
    EXPECT_EQ(here.module, topology.IteratorModule());
  }
  ASSERT_EQ(delivered.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(delivered[i], &parts.ModuleNumber(i));
  EXPECT_EQ(atEnd, (std::vector<bool>{false, false, false, true}));
  // The failed NextModule leaves no current module, and the walk stays finished until the next
  // ResetIterator.
  EXPECT_EQ(topology.IteratorModule(), nullptr);
  EXPECT_FALSE(topology.NextModule());

  topology.ResetIterator();
  ASSERT_TRUE(topology.NextModule());
  EXPECT_EQ(topology.IteratorCounter(), 0u);
  EXPECT_EQ(topology.IteratorPart(), partA);
}

TEST(TopologyIterator, ATrackWithoutPartsDeliversNothing) {
  TrackTopology topology;
  topology.ResetIterator();
  EXPECT_FALSE(topology.NextModule());
  // With nothing to deliver the end is never reported, so a loop must stop on the result of
  // NextModule and not wait for IsIteratorAtEnd.
  EXPECT_FALSE(topology.IsIteratorAtEnd());
  EXPECT_EQ(topology.IteratorModule(), nullptr);
}

// Removing a module from a part after the build changes neither what the
// iterator walks nor what it can reach.
TEST_F(TwoPartTrack, TheIteratorWalksThePartsAsTheyWerePlaced) {
  Build(false);
  IModuleHandle* handle = nullptr;
  // GetModule hands out a reference that the test must release, and it does so only after
  // RemoveModule has used the handle.
  ASSERT_EQ(partA->GetModule(1, &handle), QB_OK);
  ASSERT_EQ(partA->RemoveModule(handle), QB_OK);
  handle->Release();
  EXPECT_EQ(partA->Modules().Size(), 1u);
  topology.ResetIterator();
  uint32_t count = 0;
  while (topology.NextModule()) ++count;
  // The part now holds one module, yet the walk still delivers all four, so it cannot be reading
  // the part's live list.
  EXPECT_EQ(count, 4u);
}

TEST_F(TwoPartTrack, CandidatesKeepTheirRoomAndTheDetectionValue) {
  Build(false);
  EXPECT_EQ(topology.DetectionValue(), 1u);
  topology.ReserveDetectionCandidates(6, 7);
  EXPECT_EQ(topology.DetectionValue(), 7u);
  EXPECT_GE(topology.DetectionCandidates().Capacity(), 6u);
  CandidateMover a, b;
  topology.AddDetectionCandidate(&a);
  topology.AddDetectionCandidate(&b);
  // Asking for less room than there is keeps the two candidates and the capacity of 6; only the
  // detection value changes, to 3.
  topology.ReserveDetectionCandidates(2, 3);
  ASSERT_EQ(topology.DetectionCandidates().Size(), 2u);
  EXPECT_EQ(topology.DetectionCandidates()[1], &b);
  EXPECT_GE(topology.DetectionCandidates().Capacity(), 6u);
  TrackTopologyInterface* view = &topology;
  // The same call through the interface. Growing to 10 may move the storage, and the entries must
  // survive that.
  view->ReserveDetectionCandidates(10, 4);
  EXPECT_EQ(topology.DetectionValue(), 4u);
  EXPECT_EQ(topology.DetectionCandidates()[0], &a);
}

TEST_F(TwoPartTrack, ClearingThePlacementKeepsTheConfiguration) {
  Build(true);
  topology.AddPartConfig({kPartA.objectId, 1});
  topology.PolarityValue() = 3;
  topology.ClearPlacement();
  EXPECT_EQ(topology.ModuleCount(), 0u);
  EXPECT_EQ(topology.PartCount(), 0u);
  EXPECT_DOUBLE_EQ(topology.Length(), 0.0);
  // Zero is the module count of the emptied track and so means "not found", not the first module.
  EXPECT_EQ(topology.ModuleIndexById(parts.ModuleNumber(0).objectId), 0u);
  EXPECT_EQ(topology.ModuleAt(0), nullptr);
  EXPECT_FALSE(topology.ContainsPart(kPartA.objectId));
  EXPECT_TRUE(topology.IsClosed());
  EXPECT_EQ(topology.GetPolarity(), 3u);
  EXPECT_EQ(topology.PartConfigs().Size(), 1u);
  // And the same parts can be placed again.
  EXPECT_EQ(topology.AddPart(partA), QB_OK);
  // Part A was refused as already added before the clearing; now it is placed from 0 again, and
  // nothing of the old 1038 remains.
  EXPECT_DOUBLE_EQ(topology.Length(), 517.0);
}

TEST_F(TwoPartTrack, LookupsAndConversionsAllocateNothing) {
  Build(true);
  CandidateMover mover;
  // Room for the two candidates added further down must exist before the counting starts, or their
  // insertion would allocate.
  topology.ReserveDetectionCandidates(2, 1);
  MoverPositionState state = StateOn(1, 100.0);
  MoverPositionState detection = StateOn(3, 200.0);
  detection.trackId = kTrackId;
  double sink = 0.0;
  uint32_t indices = 0;
  // Counts from here on, so the states and the reserve above are left out.
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 50; ++i) {
    // Runs from 0 to 1029, which reaches each of the four modules and stays within the length of
    // 1038.
    const double t = i * 21.0;
    sink += topology.Wrap(t) + topology.ModuleToTrackPosition(i % 4, t) + topology.TrackToModulePosition(i % 4, t);
    sink += topology.PartToTrackPosition(i % 4, t) + topology.PartPositionToTrackPosition(kPartB.objectId, t);
    indices += topology.ModuleIndexAt(t) + topology.ModuleIndexById(parts.ModuleNumber(i % 4).objectId);
    indices += topology.PreviousModuleIndex(i % 4) + topology.NextModuleIndex(i % 4);
    // Modulo 5 includes index 4, one past the last module, so the answer without a module is
    // measured too.
    indices += topology.Neighbourhood(i % 5).index + (topology.ContainsPart(kPartA.objectId) ? 1 : 0);
    uint32_t k = i % 4;
    // From -200 to 829, so the step goes backwards, stays and goes forwards over the rounds. It
    // may change k, which is why k is made anew in each round.
    sink += topology.StepAcrossModules(*topology.SegmentAt(k), t - 200.0, k) + topology.PartStartById(kPartB.objectId);
    topology.UpdateFromModulePosition(&state, 100.0 + i);
    topology.CanPlaceMover(&state, parts.ModuleNumber(i % 4).objectId);
    sink += topology.DetectionMatchesMover(&detection) ? 1.0 : 0.0;
  }
  topology.AddDetectionCandidate(&mover);
  topology.AddDetectionCandidate(&mover);
  topology.ResetIterator();
  while (topology.NextModule()) indices += topology.CurrentNeighbourhood().index;
  EXPECT_EQ(scope.Count(), 0u);
  // Using the sums after the loop keeps the calls from being dropped as having no effect.
  EXPECT_TRUE(std::isfinite(sink));
  EXPECT_GT(indices, 0u);
}

}  // namespace
}  // namespace topologytest
