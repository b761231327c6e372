// The record of eight drive-state counters that a part's modules count in
// and that the part folds into its state.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "core/StateCounter8.h"

namespace {

using QbIoKyr::PartStateRecord;
using QbIoKyr::StateCounter8;

// Each pair is {state, count}: With({{5, 1}, {3, 1}}) sets counts[5] and counts[3] to 1 and leaves
// the other six at their default. A state named twice keeps the last count, and a state must be
// below 8 because the index is not checked.
StateCounter8 With(std::initializer_list<std::pair<uint32_t, uint32_t>> counts) {
  StateCounter8 record;
  for (auto [state, count] : counts) record.counts[state] = count;
  return record;
}

TEST(StateCounter8Test, IsTheEightCountersAndNothingElse) {
  static_assert(sizeof(StateCounter8) == 32);
  static_assert(std::is_standard_layout_v<StateCounter8>);
  static_assert(offsetof(StateCounter8, counts) == 0);
  static_assert(std::is_same_v<PartStateRecord, StateCounter8>);
  PartStateRecord record;
  for (uint32_t count : record.counts) EXPECT_EQ(count, 0u);
  EXPECT_EQ(record.Counters(), &record.counts[0]);
}

TEST(StateCounter8Test, FirstAndLastNonZeroState) {
  struct Case {
    StateCounter8 record;
    uint32_t first;
    uint32_t last;
  };
  // The first and third rows both expect 0 and 0: an empty record cannot be told from one that
  // counts only state 0 by these two results. The last row holds the largest 32-bit count, which
  // must still read as non-zero.
  const Case cases[] = {
      {With({}), 0, 0},
      {With({{5, 1}, {3, 1}}), 3, 5},
      {With({{0, 2}}), 0, 0},
      {With({{7, 1}}), 7, 7},
      {With({{0, 1}, {7, 9}}), 0, 7},
      {With({{2, 0xFFFFFFFFu}, {6, 1}}), 2, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.FirstNonZero(), c.first);
    EXPECT_EQ(c.record.LastNonZero(), c.last);
  }
}

// The part's fold: every source added in, then cleared for the next cycle.
TEST(StateCounter8Test, AddSumsElementWiseAndClearEmpties) {
  StateCounter8 lineA = With({{3, 2}, {5, 1}});
  StateCounter8 lineB = With({{4, 1}, {5, 2}});
  StateCounter8 sum;
  // Add has to come before Clear for each source, or its counts would be lost. State 5 is in both
  // lines and gives 1 + 2 = 3.
  for (StateCounter8* source : {&lineA, &lineB}) {
    sum.Add(*source);
    source->Clear();
  }
  const uint32_t expected[8] = {0, 0, 0, 2, 1, 3, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(sum.counts[i], expected[i]) << i;
    EXPECT_EQ(lineA.counts[i], 0u) << i;
    EXPECT_EQ(lineB.counts[i], 0u) << i;
  }
  EXPECT_EQ(sum.FirstNonZero(), 3u);
}

}  // namespace
