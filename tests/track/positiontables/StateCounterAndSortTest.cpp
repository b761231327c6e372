// The six request-level counters and their drive command, and the general
// request sort against std::sort on both sides of its insertion-sort limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qb/AllocationCounter.h"
#include "track/ModulePositionTables.h"
#include "track/StateCounter6.h"

namespace drivetest {
namespace {

using namespace QbIoKyr;

StateCounter6 Levels(std::initializer_list<uint32_t> set) {
  StateCounter6 counter;
  for (uint32_t level : set) counter.counts[level] += 1;
  return counter;
}

TEST(StateCounter6Evaluate, DriveCommandByLevelsStateAndPartReset) {
  struct Case {
    std::initializer_list<uint32_t> levels;
    uint32_t driveState;
    bool partReset;
    uint32_t command;
  };
  const Case cases[] = {
      // Fault: reset when a mover asks for it or the part has one pending.
      {{}, 2, true, 1},
      {{}, 2, false, 0},
      {{1}, 2, false, 1},
      {{5}, 2, false, 0},
      {{1, 5}, 2, false, 1},
      // Nothing asked: voltage off in every state.
      {{}, 0, false, 0}, {{}, 4, false, 0}, {{}, 7, true, 0},
      // Enable operation, one step per cycle.
      {{5}, 4, false, 3}, {{5}, 5, false, 4}, {{5}, 6, false, 5}, {{5}, 7, false, 5},
      {{4}, 4, false, 3}, {{4}, 5, false, 4}, {{4}, 6, false, 4}, {{4}, 7, true, 4},
      {{3}, 5, false, 3}, {{3}, 7, false, 3},
      {{2}, 7, false, 2}, {{1}, 6, false, 2}, {{1}, 4, false, 2},
      // The highest level decides.
      {{1, 3, 5}, 5, false, 4},
      // States without a way forward.
      {{5}, 0, false, 0}, {{5}, 1, false, 0}, {{5}, 3, false, 0},
      // Not a drive state.
      {{5}, 8, false, 0}, {{5}, 0xFFFFFFFF, true, 0},
  };
  for (const Case& c : cases) {
    const StateCounter6 levels = Levels(c.levels);
    EXPECT_EQ(levels.Evaluate(c.driveState, c.partReset), c.command)
        << "state " << c.driveState << " highest level " << levels.LastNonZero() << " reset " << c.partReset;
  }
}

TEST(StateCounter6Evaluate, SumsClearsAndFindsTheHighestLevel) {
  StateCounter6 a = Levels({1, 3});
  const StateCounter6 b = Levels({3, 4});
  EXPECT_EQ(a.LastNonZero(), 3u);
  a.Add(b);
  EXPECT_EQ(a.counts[3], 2u);
  EXPECT_EQ(a.LastNonZero(), 4u);
  a.Clear();
  EXPECT_EQ(a.LastNonZero(), 0u);
  for (uint32_t count : a.counts) EXPECT_EQ(count, 0u);
}

std::vector<MoverRequest> Requests(const std::vector<float>& positions) {
  std::vector<MoverRequest> requests;
  for (size_t i = 0; i < positions.size(); ++i) requests.push_back({uint16_t(i), positions[i], 0.0f, float(i)});
  return requests;
}

// Sorted by position, and still the same requests.
void ExpectSortedPermutation(const std::vector<MoverRequest>& sorted, const std::vector<MoverRequest>& original) {
  std::vector<float> expected;
  for (const MoverRequest& r : original) expected.push_back(r.position);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(sorted.size(), original.size());
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i].position, expected[i]) << i;
  std::vector<uint16_t> tags;
  for (const MoverRequest& r : sorted) {
    tags.push_back(r.moverType);
    ASSERT_EQ(r.setValue, float(r.moverType));  // each request moved whole
    ASSERT_EQ(r.position, original[r.moverType].position);
  }
  std::sort(tags.begin(), tags.end());
  for (size_t i = 0; i < tags.size(); ++i) ASSERT_EQ(tags[i], i);
}

TEST(SortDetectionsByPosition, MatchesStdSortOnBothSidesOfTheInsertionLimit) {
  std::mt19937 random(5121);
  for (uint32_t count : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 64u, 100u, 1000u, 5000u}) {
    std::uniform_real_distribution<float> spread(-500.0f, 500.0f);
    std::uniform_int_distribution<int> few(0, 3);
    struct Shape {
      const char* name;
      std::vector<float> positions;
    };
    std::vector<Shape> shapes(6);
    shapes[0].name = "random";
    shapes[1].name = "few values";
    shapes[2].name = "ascending";
    shapes[3].name = "descending";
    shapes[4].name = "all equal";
    shapes[5].name = "organ pipe";
    for (uint32_t i = 0; i < count; ++i) {
      shapes[0].positions.push_back(spread(random));
      shapes[1].positions.push_back(float(few(random)));
      shapes[2].positions.push_back(float(i));
      shapes[3].positions.push_back(float(count - i));
      shapes[4].positions.push_back(42.0f);
      shapes[5].positions.push_back(float(i < count / 2 ? i : count - i));
    }
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(count));
      const std::vector<MoverRequest> original = Requests(shape.positions);
      std::vector<MoverRequest> sorted = original;
      {
        // Its stack is a fixed local one: no size of range makes it grow.
        qbstandin::AllocationScope scope;
        if (count > 0) SortDetectionsByPosition(sorted.data(), sorted.data() + count - 1, nullptr, 1);
        EXPECT_EQ(scope.Count(), 0u);
      }
      ExpectSortedPermutation(sorted, original);
    }
  }
}

// Positions that compare with nothing must not carry the scans out of the
// range (ASan watches the vector's ends); the requests stay the same.
TEST(SortDetectionsByPosition, PositionsThatAreNotNumbersStayInsideTheRange) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-10.0f, 10.0f);
  for (uint32_t count : {17u, 40u, 300u}) {
    std::vector<float> positions;
    for (uint32_t i = 0; i < count; ++i)
      positions.push_back(i % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : spread(random));
    positions.front() = positions.back() = std::numeric_limits<float>::quiet_NaN();
    std::vector<MoverRequest> sorted = Requests(positions);
    SortDetectionsByPosition(sorted.data(), sorted.data() + count - 1, nullptr, count);
    std::vector<uint16_t> tags;
    for (const MoverRequest& r : sorted) tags.push_back(r.moverType);
    std::sort(tags.begin(), tags.end());
    for (size_t i = 0; i < tags.size(); ++i) ASSERT_EQ(tags[i], i);
  }
}

}  // namespace
}  // namespace drivetest
