// The parts of a signal chain on their own: the scratch block's binding
// rule, the peak detector over sequences of samples, and the selector over
// candidates written into its block.
#include <gtest/gtest.h>

#include <vector>

#include "qb/AllocationCounter.h"
#include "signals/SignalChain.h"

namespace {

using namespace QbIoKyr;

// Runs the peak detector and the peak selector each on a scratch block, where they find their
// input and leave their results at fixed offsets. Detector writes one sample at a time, runs the
// node and reads back the candidates; Selection writes a candidate list, calls Select and reads
// the chosen peaks. Bind has to come first in both, and a block that has already counted a binding
// error leaves the node unbound. The first test checks the bounds behind this: 9992 + 8 just fits
// into 10000, 9993 + 8 does not.
TEST(ScratchBlock, BindsWhatFitsAndCountsWhatDoesNot) {
  ScratchBlock block;
  EXPECT_EQ(block.size, 10000u);
  EXPECT_EQ(block.Bind(0, 10000), block.data);
  EXPECT_EQ(block.Bind(9992, 8), block.data + 9992);
  EXPECT_EQ(block.bindingErrors, 0u);
  EXPECT_EQ(block.Bind(9993, 8), nullptr);
  // An empty range is refused as well when it starts beyond the end.
  EXPECT_EQ(block.Bind(10001, 0), nullptr);
  // 8 + UINT64_MAX wraps to 7 in 64 bits, so a check on the plain sum would let this through.
  EXPECT_EQ(block.Bind(8, UINT64_MAX), nullptr);
  EXPECT_EQ(block.bindingErrors, 3u);
}

// A peak detector on a block of its own: position at 80, value at 40,
// candidates at 1000 with their count at 50.
struct Detector {
  explicit Detector(double threshold, uint32_t maxCandidates = 100)
      : node(80, 40, maxCandidates, 1000, 50, threshold) {
    node.Bind(block);
  }
  // The node keeps its state between calls, so a sequence can be fed in parts; firstPosition must
  // then go on where the last part ended.
  void Feed(const std::vector<double>& values, double firstPosition = 0.0) {
    double position = firstPosition;
    for (double v : values) {
      StoreItem<double>(block.data + 80, position);
      StoreItem<double>(block.data + 40, v);
      node.Run();
      position += 1.0;
    }
  }
  uint32_t Count() const { return LoadItem<uint32_t>(block.data + 50); }
  // A pair takes 16 bytes, position and value as doubles, so candidate 2 lies at 1032.
  ChainPair Candidate(uint32_t i) const { return LoadItem<ChainPair>(block.data + 1000 + 16 * i); }

  // Declared before the node that works on it, so it is built first and destroyed last.
  ScratchBlock block;
  PeakDetectorNode node;
};

struct DetectorCase {
  const char* name;
  std::vector<double> values;  // positions 0, 1, 2, ...
  std::vector<ChainPair> candidates;
};

TEST(PeakDetector, ThreeRisesAPeakAndThreeFalls) {
  const DetectorCase cases[] = {
      {"three up, three down", {1, 2, 3, 4, 3, 2, 1}, {{3, 4}}},
      {"only two rises", {1, 2, 3, 2, 1, 0.5, 0.2}, {}},
      {"only two falls", {1, 2, 3, 4, 3, 2, 2, 1}, {}},
      {"a plateau resets the rise", {1, 2, 3, 3, 4, 5, 5, 4, 3, 2}, {}},
      {"a plateau resets the rise, then three more", {1, 2, 3, 3, 4, 5, 6, 5, 4, 3}, {{6, 6}}},
      {"a plateau resets the fall", {1, 2, 3, 4, 3, 2, 2, 1, 0.5, 0.4}, {{3, 4}}},
      {"the peak follows a higher value after arming", {1, 2, 3, 4, 9, 5, 4, 3}, {{4, 9}}},
      {"a dip below the threshold disarms", {1, 2, 3, 4, 3, 0.05, 2, 1, 0.5}, {}},
      {"a rise from below the threshold", {0.05, 0.06, 1, 2, 3, 2, 1, 0.5}, {{4, 3}}},
      {"two peaks", {1, 2, 3, 4, 3, 2, 1, 2, 3, 8, 7, 6, 5}, {{3, 4}, {9, 8}}},
      {"nothing but the first sample", {100}, {}},
  };
  for (const DetectorCase& c : cases) {
    // Each case gets a new detector, so neither counts nor candidates carry over.
    Detector d(0.1);
    ASSERT_TRUE(d.node.IsBound());
    d.Feed(c.values);
    ASSERT_EQ(d.Count(), c.candidates.size()) << c.name;
    for (uint32_t i = 0; i < c.candidates.size(); ++i) {
      EXPECT_EQ(d.Candidate(i).position, c.candidates[i].position) << c.name << " " << i;
      EXPECT_EQ(d.Candidate(i).value, c.candidates[i].value) << c.name << " " << i;
    }
    // Each sample is counted, also those below the threshold.
    EXPECT_EQ(d.node.SampleCounter(), int32_t(c.values.size())) << c.name;
  }
}

TEST(PeakDetector, RecordsAtTheThirdFallAndStopsAtItsMaximum) {
  Detector d(0.1, 2);
  // The peak 4 has seen two falls, 3 and 2, so it is armed but not recorded. The single 1 fed
  // next, at position 6, is the third fall.
  d.Feed({1, 2, 3, 4, 3, 2});
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_TRUE(d.node.IsArmed());
  d.Feed({1}, 6.0);
  EXPECT_EQ(d.Count(), 1u);
  EXPECT_FALSE(d.node.IsArmed());
  // Positions go on from 7, so the peak 5 lies at 10 and fills the second and last place. The peak
  // 6 at position 17 is complete too, but is not stored.
  d.Feed({2, 3, 4, 5, 4, 3, 2, 3, 4, 5, 6, 5, 4, 3}, 7.0);
  EXPECT_EQ(d.Count(), 2u);  // the third peak finds no room
  EXPECT_EQ(d.Candidate(1).position, 10.0);
  // Offset 32 is the third pair, just past the maximum of two; it must still be untouched.
  EXPECT_EQ(LoadItem<ChainPair>(d.block.data + 1000 + 32).value, 0.0);

  // Reset also clears the candidate count in the block, not just the node's own counters.
  d.node.Reset();
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_EQ(d.node.SampleCounter(), 0);
  EXPECT_EQ(d.node.RunCounter(), 0);
  EXPECT_FALSE(d.node.IsArmed());
}

TEST(PeakDetector, StaysUnboundAfterABindingError) {
  ScratchBlock block;
  // This range lies outside and counts an error. The node's own offsets would all fit, so it is
  // the earlier error that keeps it unbound.
  block.Bind(20000, 1);
  PeakDetectorNode node(80, 40, 100, 1000, 50, 0.1);
  node.Bind(block);
  EXPECT_FALSE(node.IsBound());
  // A marker: Run on an unbound node must leave the count in the block as it is.
  StoreItem<uint32_t>(block.data + 50, 7);
  node.Run();
  EXPECT_EQ(node.SampleCounter(), 0);
  EXPECT_EQ(LoadItem<uint32_t>(block.data + 50), 7u);
  // Its items beyond the block are never bound.
  ScratchBlock fresh;
  // 100 candidates of 16 bytes from 9000 on would end at 10600, beyond the 10000 bytes of the
  // block.
  PeakDetectorNode outside(80, 40, 100, 9000, 50, 0.1);
  outside.Bind(fresh);
  EXPECT_FALSE(outside.IsBound());
  EXPECT_EQ(fresh.bindingErrors, 1u);
}

// A selector on a block of its own, with candidates written by the test.
struct Selection {
  explicit Selection(Core::SignalChainParameters p, double halfWidth = 48.99)
      : block(MakeShared<ScratchBlock>()), selector(p, halfWidth) {
    selector.Bind(block);
  }
  // Pairs of an earlier, longer list stay in the block behind the new ones; the count keeps them
  // out.
  void Candidates(const std::vector<ChainPair>& candidates) {
    for (uint32_t i = 0; i < candidates.size(); ++i) StoreItem<ChainPair>(block->data + 1000 + 16 * i, candidates[i]);
    StoreItem<uint32_t>(block->data + 50, uint32_t(candidates.size()));
  }
  std::vector<ChainPair> Results() const {
    std::vector<ChainPair> results;
    const uint32_t n = LoadItem<uint32_t>(block->data + 70);
    for (uint32_t i = 0; i < n; ++i) results.push_back(LoadItem<ChainPair>(block->data + 3000 + 16 * i));
    return results;
  }

  SharedPtr<ScratchBlock> block;
  PeakSelector selector;
};

// The profile is left empty, so b applies at every position unless a test sets one.
Core::SignalChainParameters Thresholds(double b, double c) { return {0.0, b, c, -4.0, 254.0, {}}; }

std::vector<double> PositionsOf(const std::vector<ChainPair>& pairs) {
  std::vector<double> positions;
  for (const ChainPair& p : pairs) positions.push_back(p.position);
  return positions;
}

struct SelectCase {
  const char* name;
  double b;
  double c;
  std::vector<ChainPair> candidates;
  std::vector<double> selected;  // positions, ascending
};

// A candidate must reach b. Above c it then needs no neighbours, but a c of 0 turns this shortcut
// off: {100, 60} with nothing before it is refused. Otherwise an inner candidate needs a lower
// neighbour close by on both sides, worth more than 1% of its value, while one lower neighbour
// will do near the edges. Each accepted peak removes weaker ones up to 48.99 away, so 148.99 goes
// and 149 stays.
TEST(PeakSelector, AcceptanceNeighboursAndSuppression) {
  const SelectCase cases[] = {
      {"above C without neighbours", 10, 50, {{100, 60}}, {100}},
      {"at C is not above it", 10, 60, {{100, 60}}, {}},
      {"the largest, but below B", 70, 50, {{100, 60}}, {}},
      {"below B even above C", 70, 50, {{100, 60}, {200, 80}}, {200}},
      {"inner: two close lower neighbours", 10, 0, {{90, 5}, {100, 60}, {110, 5}}, {100}},
      {"inner: a neighbour 13.5 away", 10, 0, {{86.5, 5}, {100, 60}, {110, 5}}, {}},
      {"inner: a neighbour at 1% of the value", 10, 0, {{90, 0.6}, {100, 60}, {110, 5}}, {}},
      {"inner: an equal neighbour", 10, 0, {{90, 60}, {100, 60}, {110, 5}}, {}},
      {"inner: no neighbour before", 10, 0, {{100, 60}, {110, 5}}, {}},
      {"edge zone: one lower neighbour", 10, 0, {{200, 12}, {240, 60}}, {240}},
      {"edge zone: at 15 mm", 10, 0, {{15, 60}, {20, 50}}, {15}},
      {"edge zone: no lower neighbour", 10, 0, {{240, 60}}, {}},
      {"edge zone: the higher of two", 10, 0, {{5, 60}, {8, 61}}, {8}},
      {"suppression within the half-width, bounds included", 10, 50, {{100, 90}, {100 + 48.99, 80}, {100 - 48.99, 70}}, {100}},
      {"beyond the half-width", 10, 50, {{100, 90}, {149, 80}, {50.9, 70}}, {50.9, 100, 149}},
      // A best candidate that does not qualify does not hide the mover beside it.
      {"a rejected best suppresses nothing", 10, 0, {{120, 100}, {140, 30}, {150, 60}, {160, 30}}, {150}},
  };
  for (const SelectCase& c : cases) {
    Selection s(Thresholds(c.b, c.c));
    s.Candidates(c.candidates);
    EXPECT_EQ(s.selector.Select(), c.selected.size()) << c.name;
    EXPECT_EQ(PositionsOf(s.Results()), c.selected) << c.name;
  }
}

TEST(PeakSelector, TheProfileReplacesThresholdB) {
  // B is 10 here and must have no effect once the profile is set.
  Core::SignalChainParameters p = Thresholds(10, 0);
  p.profile = MakeShared<Core::SignalProfile>();
  for (const Core::SignalProfilePoint point : {Core::SignalProfilePoint{0, 100}, {20, 300}, {105, 200}, {250, 50}})
    p.profile->points.PushBack(point);
  Selection s(p);
  const struct {
    double position;
    double threshold;
  } curve[] = {{-5, 100}, {0, 100}, {10, 200}, {20, 300}, {62.5, 250}, {105, 200}, {250, 50}, {300, 50}};
  // Between two points the threshold runs in a straight line: 62.5 is half way from 20 to 105, so
  // it gets 250, the middle of 300 and 200. Beyond the ends the nearest point's value holds, as at
  // -5 and 300.
  for (const auto& point : curve) EXPECT_DOUBLE_EQ(s.selector.ThresholdAt(point.position), point.threshold);

  // 240 mm: threshold 50 + 150 x 10 / 145 (60.3); a candidate of 65 passes,
  // one at 10 mm (threshold 200) with 150 does not, though both exceed B.
  s.Candidates({{10, 150}, {30, 20}, {240, 65}, {245, 20}});
  // The pairs at 30 and 245 lie below their own thresholds and are there as lower neighbours. The
  // threshold is thus what refuses the candidate at 10.
  EXPECT_EQ(s.selector.Select(), 1u);
  EXPECT_EQ(PositionsOf(s.Results()), (std::vector<double>{240}));

  // A profile without points is a threshold of 0.
  Core::SignalChainParameters empty = Thresholds(10, 0);
  empty.profile = MakeShared<Core::SignalProfile>();
  // A profile that is set but empty still replaces B, so the result is 0; with no profile at all
  // it is B, 10.
  EXPECT_EQ(Selection(empty).selector.ThresholdAt(100), 0.0);
  EXPECT_EQ(Selection(Thresholds(10, 0)).selector.ThresholdAt(100), 10.0);
}

TEST(PeakSelector, FiftyResultsAtMostSortedByPosition) {
  // 60 candidates that all qualify, spaced beyond the half-width, strongest
  // in the middle of the array: the 50 strongest are kept, in position order.
  std::vector<ChainPair> candidates;
  // The values run from 100 at i = 0 up to 1000 at i = 30 and down to 159 at i = 59, all above the
  // C of 50. With steps of 10 and a half-width of 4, none suppresses another.
  for (int i = 0; i < 60; ++i) candidates.push_back({10.0 * i, 1000.0 - (i - 30) * (i - 30)});
  Selection s(Thresholds(10, 50), 4.0);
  s.Candidates(candidates);
  EXPECT_EQ(s.selector.Select(), 50u);
  const std::vector<ChainPair> results = s.Results();
  ASSERT_EQ(results.size(), 50u);
  for (uint32_t i = 1; i < results.size(); ++i) EXPECT_LT(results[i - 1].position, results[i].position);
  for (const ChainPair& r : results) EXPECT_GE(r.value, 1000.0 - 25.0 * 25.0);
  // i = 6 to 54 are the 49 strongest. For the last place i = 5 and i = 55 tie at 375, and the
  // lower position wins, so the results run from 50 to 540.
  EXPECT_EQ(results.front().position, 50.0);
  EXPECT_EQ(results.back().position, 540.0);
}

TEST(PeakSelector, AFullCandidateArraySelectsNothing) {
  Selection s(Thresholds(10, 50));
  s.Candidates({{60, 90}, {200, 80}});
  // Leaves two results in the block, so that the next selection has something old to clear.
  ASSERT_EQ(s.selector.Select(), 2u);
  // The next snapshot fills the array: its peaks are partly lost, and the
  // earlier selection's movers must not be reported for it.
  std::vector<ChainPair> full;
  for (int i = 0; i < 100; ++i) full.push_back({2.5 * i, 90.0});
  s.Candidates(full);
  // Each value of 90 is above C and would qualify, so the 0 comes from the full array alone.
  EXPECT_EQ(s.selector.Select(), 0u);
  // The count in the block must be cleared too, since readers such as Results go by it and not by
  // the return value.
  EXPECT_EQ(LoadItem<uint32_t>(s.block->data + 70), 0u);
  // A count beyond the array is no better.
  StoreItem<uint32_t>(s.block->data + 50, 5000);
  EXPECT_EQ(s.selector.Select(), 0u);
}

TEST(PeakSelector, UnboundSelectsNothingAndSelectingAllocatesNothing) {
  SharedPtr<ScratchBlock> damaged = MakeShared<ScratchBlock>();
  damaged->Bind(20000, 8);
  PeakSelector unbound(Thresholds(10, 50), 48.99);
  unbound.Bind(damaged);
  EXPECT_FALSE(unbound.IsBound());
  EXPECT_EQ(unbound.Select(), 0u);

  std::vector<ChainPair> candidates;
  // 99 candidates are one short of a full array, the longest list that still gets selected from.
  // The values range from 100 to 149, all above C.
  for (int i = 0; i < 99; ++i) candidates.push_back({2.5 * i, 100.0 + (i * 37) % 50});
  Selection s(Thresholds(10, 50));
  s.Candidates(candidates);
  // Opened after the list is built, because the vectors allocate; just Select runs before the
  // count is read.
  qbstandin::AllocationScope scope;
  const uint32_t selected = s.selector.Select();
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(selected, 0u);
}

}  // namespace
