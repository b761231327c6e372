// The peak fit of the encoder evaluation over small tables of the table
// writer whose rows score what each case needs (column 0 against the
// corrected values (1, 0, 0, 0)), and the scaled score.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EvaluationTestSupport.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using evaltest::BoundEvaluation;
using evaltest::ScoreTable;

// Bound to a table and standing at corrected values (1, 0, 0, 0).
struct Search {
  explicit Search(const SharedPtr<CurrentTable>& table) : bound(4, table) {
    bound.SetRaw({1, 0, 0, 0});
    bound.evaluation.Accumulate();
  }
  bool Evaluate(double position) {
    reading = {position, -7.0};
    return bound.evaluation.EvaluatePosition(&reading);
  }
  const CandidateList& List() const { return bound.evaluation.Candidates(); }

  BoundEvaluation bound;
  PositionReading reading{};
};

struct SearchCase {
  const char* name;
  std::vector<int16_t> scores;  // row r at position r (step 1, offset 0)
  double start;
  bool found;
  double position;  // when found
  double score;
  uint64_t count;   // entries written
};

TEST(EncoderPeakSearch, StopRulesEdgesAndVertex) {
  const SearchCase cases[] = {
      {"the vertex of 1, 3, 2", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 2, 0, 0}, 10.0, true, 10.0 - 0.5 / -3.0, 3.0, 3},
      // The first decrease on each side stops the walk and stays in the list.
      {"rises to the peak, stops after the first fall", {0, 1, 2, 4, 6, 5, 9, 9, 9}, 3.5, true, 4.0 - 0.5 / -3.0,
       6.0, 4},
      {"a start on row 0", {5, 1, 0, 0}, 0.2, false, 0, 0, 0},
      {"a start outside the table", {0, 1, 0}, 3.5, false, 0, 0, 0},
      {"a start below the table", {0, 1, 0}, -0.5, false, 0, 0, 0},
      {"best at the left end (row 0 never scored)", {100, 9, 8, 7, 6, 7, 1}, 4.0, false, 0, 0, 6},
      {"best at the right end", {0, 1, 2, 3, 4, 5}, 2.0, false, 0, 0, 5},
      {"equal neighbours", {0, 1, 4, 4, 4, 1, 0}, 3.0, false, 0, 0, 5},
      {"a plateau beside the best", {0, 1, 5, 5, 2, 0}, 3.0, true, 2.5, 5.0, 4},
  };
  for (const SearchCase& c : cases) {
    Search search(ScoreTable(c.scores, 1.0, 0.0));
    EXPECT_EQ(search.Evaluate(c.start), c.found) << c.name;
    if (c.found) {
      EXPECT_NEAR(search.reading.position, c.position, 1e-12) << c.name;
      EXPECT_EQ(search.reading.score, c.score) << c.name;
    } else {
      EXPECT_EQ(search.reading.position, c.start) << c.name;
      EXPECT_EQ(search.reading.score, -7.0) << c.name;
    }
    if (c.count) {
      EXPECT_EQ(search.List().Count(), c.count) << c.name;
    } else {
      EXPECT_FALSE(search.List().HasInteriorPeak()) << c.name;
    }
  }
}

TEST(EncoderPeakSearch, PositionsAreAccumulatedFromTheStartRow) {
  // step 0.5 from offset -10: the start row's position, then +- 0.5 a row.
  std::vector<int16_t> scores(60, 0);
  scores[40] = 10;
  scores[41] = 30;
  scores[42] = 20;
  Search search(ScoreTable(scores, 0.5, -10.0));
  ASSERT_TRUE(search.Evaluate(10.7));  // row 41, position 10.5
  EXPECT_NEAR(search.reading.position, 10.5 + 0.5 * 0.5 * (20.0 - 10.0) / (2.0 * 30.0 - 10.0 - 20.0), 1e-12);
  EXPECT_EQ(search.List().Entry(49).position, 10.0);
  EXPECT_EQ(search.List().Entry(51).position, 11.0);
}

TEST(EncoderPeakSearch, AFlatStretchEndsAtTheWalkLimit) {
  // Step 0.5: limit trunc(10 / 0.5) = 20. With no score below the one before
  // it the left walk stops at 21 entries and the right one adds one more.
  Search search(ScoreTable(std::vector<int16_t>(200, 50), 0.5, 0.0));
  EXPECT_FALSE(search.Evaluate(50.0));
  EXPECT_EQ(search.List().Count(), 22u);
  EXPECT_EQ(search.List().NextLeft(), 29);
  EXPECT_EQ(search.List().NextRight(), 52);
}

TEST(EncoderPeakSearch, AFineStepStopsAWalkWhoseSideIsFull) {
  // Step 0.1: the limit (100) exceeds the 50 free slots on the left. A score
  // that keeps rising to the left fills that side; the walk stops there
  // instead of scoring row after row down to row 1.
  std::shared_ptr<std::vector<uint32_t>> counts;
  SharedPtr<CurrentTable> table =
      evaltest::CountingTable(400, 4, 0.1, 0.0, [](uint32_t r) { return 1000.0 - r; }, &counts);
  Search search(table);
  EXPECT_FALSE(search.Evaluate(30.05));  // row 300
  EXPECT_TRUE(search.List().LeftFull());
  EXPECT_EQ(search.List().Count(), 52u);  // the start, 50 to the left, 1 to the right
  uint32_t scored = 0;
  for (uint32_t c : *counts) scored += c;
  EXPECT_EQ(scored, 52u);
  EXPECT_EQ((*counts)[249], 0u);
  EXPECT_EQ((*counts)[250], 1u);

  // The same to the right, whose side has 49 free slots.
  std::shared_ptr<std::vector<uint32_t>> rising;
  Search right(evaltest::CountingTable(400, 4, 0.1, 0.0, [](uint32_t r) { return double(r); }, &rising));
  EXPECT_FALSE(right.Evaluate(10.05));  // row 100
  EXPECT_TRUE(right.List().RightFull());
  EXPECT_EQ(right.List().Count(), 51u);  // the start, 1 to the left, 49 to the right
  scored = 0;
  for (uint32_t c : *rising) scored += c;
  EXPECT_EQ(scored, 51u);
}

TEST(EncoderPeakSearch, NothingOutsideEvaluatingOrWithoutATable) {
  std::vector<int16_t> scores = {0, 0, 1, 3, 2, 0};
  Search search(ScoreTable(scores, 1.0, 0.0));
  ASSERT_TRUE(search.Evaluate(3.0));
  search.bound.evaluation.StartTeaching();
  EXPECT_FALSE(search.Evaluate(3.0));
  EXPECT_EQ(search.reading.position, 3.0);
  EXPECT_FALSE(search.bound.evaluation.CompleteTeaching());  // no cycle in between
  EXPECT_TRUE(search.Evaluate(3.0));
  EXPECT_FALSE(search.bound.evaluation.EvaluatePosition(nullptr));

  BoundEvaluation noTable(4);
  PositionReading reading{3.0, 1.0};
  EXPECT_FALSE(noTable.evaluation.EvaluatePosition(&reading));
  EXPECT_EQ(reading.position, 3.0);
}

TEST(EncoderPeakSearch, EvaluatesAndScalesWithoutAllocating) {
  std::vector<int16_t> scores(541, 0);
  for (uint32_t r = 0; r < scores.size(); ++r) scores[r] = int16_t(30000 * std::exp(-0.001 * (r - 200.0) * (r - 200.0)));
  Search search(ScoreTable(scores, 0.5, -10.0));
  qbstandin::AllocationScope scope;
  uint32_t found = 0;
  double scaled = 0.0;
  for (int i = 0; i < 200; ++i) {
    found += search.Evaluate(85.0 + 0.01 * i) ? 1 : 0;
    scaled += search.bound.evaluation.ScaledScore(search.reading);
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(scaled, 0.0);
  EXPECT_EQ(found, 200u);
  EXPECT_NEAR(search.reading.position, 90.0, 0.25);
}

TEST(EncoderScaledScore, InTheTwoZonesOfTheTableOnly) {
  // Rows every 5 mm over 0 to 250; row r's values are (r + 1, 0, 0, 0), so
  // its inverse squared norm is 1 / (r + 1)^2.
  std::vector<int16_t> scores;
  for (int16_t r = 0; r <= 50; ++r) scores.push_back(int16_t(r + 1));
  BoundEvaluation bound(4, ScoreTable(scores, 5.0, 0.0));
  const struct {
    double position;
    double expected;
  } cases[] = {
      {30.0, 2.0 / 49.0},   {100.0, 2.0 / 441.0}, {150.0, 2.0 / 961.0}, {220.0, 2.0 / 2025.0},
      {62.5, 2.0 / 169.0},  {29.9, -1.0},         {100.5, -1.0},        {149.5, -1.0},
      {220.1, -1.0},        {0.0, -1.0},          {250.0, -1.0},        {std::nan(""), -1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(bound.evaluation.ScaledScore({c.position, 2.0}), c.expected) << c.position;

  // A position in a zone but beyond the table has no row to scale by.
  BoundEvaluation shortTable(4, ScoreTable({1, 2, 3, 4, 5, 6, 7}, 5.0, 0.0));
  EXPECT_DOUBLE_EQ(shortTable.evaluation.ScaledScore({30.0, 2.0}), 2.0 / 49.0);
  EXPECT_EQ(shortTable.evaluation.ScaledScore({31.0, 2.0}), -1.0);
  EXPECT_EQ(shortTable.evaluation.ScaledScore({200.0, 2.0}), -1.0);
  BoundEvaluation noTable(4);
  EXPECT_EQ(noTable.evaluation.ScaledScore({50.0, 2.0}), -1.0);
}

}  // namespace
