/*
 * Pins down the output and seeding of a 15-bit pseudo-random generator. The fixture replaces the
 * system clock with a reader of its own ticks member, so seeds taken from time are the same in
 * every run. The tests then set or read the generator's public fields directly and compare draws.
 */
#include "framework/util/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qb/QbOsSysControl.h"

namespace {

using QbIoKyr::Random;

uint64_t ReadClock(void* context) { return *static_cast<uint64_t*>(context); }

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { QbStandInSetClock(ReadClock, ReadClock, &ticks); }
  // Removes the clock before the fixture is destroyed, since it holds a pointer to ticks.
  void TearDown() override { QbStandInSetClock(nullptr, nullptr, nullptr); }

  static std::vector<uint16_t> Draw(Random& random, int n) {
    std::vector<uint16_t> values;
    for (int i = 0; i < n; ++i) values.push_back(random.Next15());
    return values;
  }

  uint64_t ticks = 0x1234'0000'0000'0005ull;
};

TEST_F(RandomTest, SequenceFromAKnownState) {
  Random random;
  random.state = 0;
  EXPECT_EQ(Draw(random, 5), (std::vector<uint16_t>{38, 7719, 21238, 2437, 8855}));
  random.state = 0;
  // The first draw from state 0 is 38, and the range is scaled by 32767 so that the largest draw
  // lands exactly on the upper end.
  EXPECT_DOUBLE_EQ(random.NextInRange(0.0, 1.0), 38 / 32767.0);
}

// Only the low 32 bits of the tick count are kept, so 0x1234000000000005 seeds with 5.
TEST_F(RandomTest, ConstructionSeedsFromTheLowTickBits) {
  Random random;
  EXPECT_EQ(random.fixed, 0u);
  EXPECT_EQ(random.state, 5u);
  EXPECT_EQ(random.seed, 5u);
  EXPECT_EQ(random.offset, 98712u);
}

TEST_F(RandomTest, FixedSeedRepeatsAfterEveryReseed) {
  Random random;
  random.fixed = 1;
  random.seed = 0xDEADBEEF;
  random.Reseed();
  const std::vector<uint16_t> first = Draw(random, 8);
  EXPECT_EQ(std::vector<uint16_t>(first.begin(), first.begin() + 3),
            (std::vector<uint16_t>{18337, 16920, 18732}));
  // Moving the clock shows that a fixed seed ignores it.
  ticks += 777;
  random.Reseed();
  EXPECT_EQ(Draw(random, 8), first);
  random.Reseed();
  EXPECT_EQ(Draw(random, 8), first);
}

TEST_F(RandomTest, FreeReseedsDivergeByTheOffset) {
  Random a;
  Random b;  // made in the same tick
  // The seed is the low ticks plus the current offset, 5 + 98712, and the offset then grows. The
  // next reseed in the same tick therefore gives 197429.
  a.Reseed();
  EXPECT_EQ(a.seed, 5u + 98712u);
  EXPECT_EQ(a.state, a.seed);
  EXPECT_EQ(a.offset, 2u * 98712u);
  a.Reseed();
  EXPECT_EQ(a.seed, 5u + 2u * 98712u);
  // Three reseeds against two leave the generators at different offsets, although both started
  // alike.
  b.Reseed();
  b.Reseed();
  b.Reseed();
  EXPECT_NE(Draw(a, 4), Draw(b, 4));
}

TEST_F(RandomTest, RangeHoldsBothEnds) {
  Random random;
  double lowest = 10, highest = -10;
  for (int i = 0; i < 200000; ++i) {
    const double value = random.NextInRange(-2.0, 3.0);
    ASSERT_GE(value, -2.0);
    ASSERT_LE(value, 3.0);
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  // Over this many draws the 15-bit output takes both 0 and 32767.
  EXPECT_DOUBLE_EQ(lowest, -2.0);
  EXPECT_DOUBLE_EQ(highest, 3.0);
}

}  // namespace
