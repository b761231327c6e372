// The candidate list of the peak searches: growth from the centre, the
// strictly better best, the room on either side, the interior-peak test, the
// parabola vertex and the clear that keeps best and count.
#include <gtest/gtest.h>

#include <vector>

#include "signals/CandidateList.h"

namespace {

using namespace QbIoKyr;

TEST(CandidateList, GrowsOutwardFromTheCentreAndKeepsTheEarlierBestOnTies) {
  CandidateList list(100);
  list.StartAt({10.0, 5.0});
  EXPECT_EQ(list.Centre(), 50);
  EXPECT_EQ(list.NextLeft(), 49);
  EXPECT_EQ(list.NextRight(), 51);
  EXPECT_EQ(list.BestSlot(), 50);
  EXPECT_EQ(list.Count(), 1u);

  EXPECT_TRUE(list.AddLeft({9.5, 5.0}));   // a tie keeps the centre
  EXPECT_TRUE(list.AddRight({10.5, 6.0}));  // better
  EXPECT_TRUE(list.AddRight({11.0, 6.0}));  // a tie keeps slot 51
  EXPECT_EQ(list.BestSlot(), 51);
  EXPECT_EQ(list.Best().position, 10.5);
  EXPECT_EQ(list.Entry(49).position, 9.5);
  EXPECT_EQ(list.Entry(52).position, 11.0);
  EXPECT_EQ(list.Count(), 4u);

  // A new start forgets the stretch written before.
  list.StartAt({1.0, -1.0});
  EXPECT_EQ(list.BestSlot(), 50);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_FALSE(list.HasInteriorPeak());
}

TEST(CandidateList, DropsWhatFindsNoRoomOnItsSide) {
  CandidateList list(100);
  list.StartAt({0.0, 0.0});
  int written = 0;
  for (int i = 0; i < 60; ++i) written += list.AddLeft({-1.0 - i, 1.0 + i}) ? 1 : 0;
  EXPECT_EQ(written, 50);  // slots 49 down to 0
  EXPECT_TRUE(list.LeftFull());
  EXPECT_FALSE(list.RightFull());
  written = 0;
  for (int i = 0; i < 60; ++i) written += list.AddRight({1.0 + i, 0.0}) ? 1 : 0;
  EXPECT_EQ(written, 49);  // slots 51 to 99
  EXPECT_TRUE(list.RightFull());
  // Dropped candidates are not counted and cannot become the best.
  EXPECT_EQ(list.Count(), 100u);
  EXPECT_EQ(list.BestSlot(), 0);
  EXPECT_EQ(list.Best().score, 50.0);
}

struct PeakCase {
  const char* name;
  std::vector<double> left;   // scores added to the left, nearest first
  double centre;
  std::vector<double> right;  // scores added to the right, nearest first
  bool interior;
};

TEST(CandidateList, InteriorPeakNeedsAWrittenNeighbourOnEachSideAndOneLower) {
  const PeakCase cases[] = {
      {"rise and fall", {1.0}, 3.0, {2.0}, true},
      {"lower on one side only", {3.0}, 3.0, {2.0}, true},
      {"both neighbours equal", {3.0}, 3.0, {3.0}, false},
      {"best at the left end", {4.0, 5.0}, 3.0, {2.0}, false},
      {"best at the right end", {1.0}, 3.0, {4.0}, false},
      {"nothing beside the start", {}, 3.0, {}, false},
      {"no left neighbour", {}, 3.0, {1.0}, false},
      {"best inside the left stretch", {4.0, 1.0}, 3.0, {}, true},
  };
  for (const PeakCase& c : cases) {
    CandidateList list(100);
    list.StartAt({0.0, c.centre});
    double at = 0.0;
    for (double s : c.left) list.AddLeft({at -= 1.0, s});
    at = 0.0;
    for (double s : c.right) list.AddRight({at += 1.0, s});
    EXPECT_EQ(list.HasInteriorPeak(), c.interior) << c.name;
  }
}

TEST(CandidateList, ParabolaVertexWithTheBestEntrysOwnScore) {
  CandidateList list(100);
  list.StartAt({10.0, 3.0});
  list.AddLeft({9.0, 1.0});
  list.AddRight({11.0, 2.0});
  ASSERT_TRUE(list.HasInteriorPeak());
  const Candidate vertex = list.ParabolaVertex();
  EXPECT_NEAR(vertex.position, 10.0 - 0.5 / -3.0, 1e-12);
  EXPECT_NEAR(vertex.position, 10.1667, 1e-4);
  EXPECT_EQ(vertex.score, 3.0);

  // A symmetric peak has its vertex at the best entry, whatever the step.
  CandidateList symmetric(100);
  symmetric.StartAt({50.0, 7.0});
  symmetric.AddLeft({49.5, 4.0});
  symmetric.AddRight({50.5, 4.0});
  EXPECT_DOUBLE_EQ(symmetric.ParabolaVertex().position, 50.0);
}

TEST(CandidateList, ClearKeepsBestAndCountButNoPeak) {
  CandidateList list(100);
  list.StartAt({10.0, 3.0});
  list.AddLeft({9.0, 1.0});
  list.AddRight({11.0, 4.0});
  list.AddRight({12.0, 2.0});
  ASSERT_TRUE(list.HasInteriorPeak());
  list.Clear();
  EXPECT_EQ(list.NextLeft(), 0);
  EXPECT_EQ(list.NextRight(), 0);
  EXPECT_EQ(list.Centre(), 0);
  EXPECT_EQ(list.BestSlot(), 51);
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_FALSE(list.HasInteriorPeak());
}

}  // namespace
