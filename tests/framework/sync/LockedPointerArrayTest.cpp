/*
 * Exercises a growable array of pointers: how its capacity grows, that new elements read null,
 * that indexes and ranges outside it are refused and that a failed allocation changes nothing. The
 * fixture initialises the array before each test and destroys it afterwards. It also switches off
 * the simulated allocation failure and the runtime lock hooks, which act outside the array and
 * would otherwise reach the next test.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "framework/module/ModuleState.h"
#include "framework/sync/LockedPointerArray.h"
#include "qb/QbOsSysControl.h"

using namespace QbIoKyr;

namespace {

// Makes distinct addresses that are only compared, never followed. Use n from 1 upwards, since 0
// would give null, the value of an empty element.
void* P(uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

class LockedPointerArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { array.Init(); }
  void TearDown() override {
    array.Destroy();
    QbStandInFailAllocationsAfter(-1);
    ClearRuntimeLockHooks();
  }
  LockedPointerArray array;
};

// A step of -1 lets the array choose: an eighth of the size, but at least 4 and at most 1024. From
// 20000 that would be 2500, so 1024 applies and the capacity becomes 21024. A request beyond one
// step gets exactly its own size.
struct GrowthCase {
  int32_t first;     // SetSize(first, 0) on an empty array: capacity == first
  int32_t next;      // then SetSize(next, step)
  int32_t step;
  int32_t capacity;  // expected afterwards
};

TEST_F(LockedPointerArrayTest, GrowthTable) {
  const GrowthCase cases[] = {
      {10, 11, -1, 14},        // step max(4, 10 / 8) = 4
      {16, 17, -1, 20},        // 16 / 8 = 2, raised to 4
      {80, 81, -1, 90},        // 80 / 8 = 10
      {8000, 8001, -1, 9000},  // step 1000
      {8192, 8193, -1, 9216},  // limited to 1024
      {20000, 20001, -1, 21024},
      {10, 100, -1, 100},      // more than one step: exactly what is asked
      {10, 11, 100, 110},      // an explicit growth step
      {10, 10, -1, 10},        // no growth
      {10, 3, -1, 10},         // shrinking keeps the block
  };
  for (const GrowthCase& c : cases) {
    // Shrinking keeps the block, so each row needs a new one for its first capacity to be exact.
    array.Destroy();
    array.Init();
    ASSERT_TRUE(array.SetSize(c.first, 0));
    EXPECT_EQ(array.Capacity(), c.first);
    ASSERT_TRUE(array.SetSize(c.next, c.step));
    EXPECT_EQ(array.Capacity(), c.capacity) << c.first << " -> " << c.next << " step " << c.step;
    EXPECT_EQ(array.Count(), c.next);
  }
}

TEST_F(LockedPointerArrayTest, LockedSetGrowsWithNullElementsBelow) {
  ASSERT_TRUE(array.LockedSet(5, P(5)));
  EXPECT_EQ(array.Count(), 6);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(array.At(i), nullptr) << i;
  EXPECT_EQ(array.At(5), P(5));
  EXPECT_EQ(array.At(6), nullptr);
}

TEST_F(LockedPointerArrayTest, GrowingKeepsElementsAndClearsNewOnes) {
  for (int32_t i = 0; i < 10; ++i) ASSERT_TRUE(array.LockedSet(i, P(i + 1)));
  // Slots 3 to 9 have held pointers before; after growing again they must read null, not their old
  // contents.
  ASSERT_TRUE(array.SetSize(3, -1));
  ASSERT_TRUE(array.SetSize(40, -1));  // first within the capacity, then beyond it
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(array.At(i), P(i + 1));
  for (int32_t i = 3; i < 40; ++i) EXPECT_EQ(array.At(i), nullptr) << i;
}

TEST_F(LockedPointerArrayTest, IndexesOutsideTheElementsAreRefused) {
  ASSERT_TRUE(array.SetSize(4, 0));
  ASSERT_TRUE(array.SetExisting(3, P(3)));
  EXPECT_FALSE(array.SetExisting(4, P(9)));   // index == count
  EXPECT_FALSE(array.SetExisting(-1, P(9)));  // would write before the block
  EXPECT_FALSE(array.LockedSet(-1, P(9)));
  EXPECT_FALSE(array.LockedSet(INT32_MIN, P(9)));
  EXPECT_EQ(array.At(-1), nullptr);
  EXPECT_EQ(array.At(INT32_MIN), nullptr);
  EXPECT_EQ(array.Count(), 4);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(array.At(i), nullptr);
  EXPECT_EQ(array.At(3), P(3));
}

TEST_F(LockedPointerArrayTest, EraseMovesTheRestDownAndRefusesRangesBeyondTheCount) {
  for (int32_t i = 0; i < 6; ++i) ASSERT_TRUE(array.LockedSet(i, P(i + 1)));
  // Removes two elements from index 1: P(2) and P(3) go, and P(4) to P(6) move to indexes 1 to 3.
  EXPECT_TRUE(array.Erase(1, 2));
  ASSERT_EQ(array.Count(), 4);
  EXPECT_EQ(array.At(0), P(1));
  EXPECT_EQ(array.At(1), P(4));
  EXPECT_EQ(array.At(3), P(6));

  EXPECT_FALSE(array.Erase(3, 2));
  EXPECT_FALSE(array.Erase(-1, 1));
  // The length is unsigned; taken as a signed number it would be -1 and could slip past a
  // comparison with the count.
  EXPECT_FALSE(array.Erase(0, UINT32_MAX));
  EXPECT_EQ(array.Count(), 4);
  // Erasing nothing right behind the last element is a valid empty range.
  EXPECT_TRUE(array.Erase(4, 0));
  EXPECT_TRUE(array.Erase(0, 4));
  EXPECT_EQ(array.Count(), 0);
}

TEST_F(LockedPointerArrayTest, SizeZeroFreesTheBlock) {
  QbMemStats before{};
  QbStandInGetMemStats(&before);
  ASSERT_TRUE(array.LockedSet(3, P(1)));
  ASSERT_TRUE(array.SetSize(0, -1));
  QbMemStats after{};
  QbStandInGetMemStats(&after);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  EXPECT_EQ(array.At(0), nullptr);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.Capacity(), 0);
  EXPECT_FALSE(array.SetSize(-1, -1));
}

TEST_F(LockedPointerArrayTest, FailedAllocationLeavesTheArrayAsItWas) {
  ASSERT_TRUE(array.SetSize(4, 0));
  ASSERT_TRUE(array.SetExisting(2, P(2)));
  // With 0 the very next allocation fails; -1 ends the failures.
  QbStandInFailAllocationsAfter(0);
  EXPECT_FALSE(array.LockedSet(10, P(10)));
  EXPECT_FALSE(array.SetSize(100, -1));
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(array.Count(), 4);
  EXPECT_EQ(array.Capacity(), 4);
  EXPECT_EQ(array.At(2), P(2));
  EXPECT_EQ(array.At(10), nullptr);
}

struct CountingHooks {
  static inline int acquires = 0;
  static inline int releases = 0;
  static inline int depth = 0;
  static void Acquire(void*) {
    ++acquires;
    ++depth;
  }
  static uint32_t Release(void*) {
    ++releases;
    --depth;
    return 0;
  }
};

TEST_F(LockedPointerArrayTest, RuntimeHooksTakeThePlaceOfTheLock) {
  // The counters are static and keep their values when the test is repeated in one process.
  CountingHooks::acquires = CountingHooks::releases = CountingHooks::depth = 0;
  SetRuntimeLockHooks(CountingHooks::Acquire, CountingHooks::Release);
  ASSERT_TRUE(array.LockedSet(20, P(1)));  // growth and store
  EXPECT_EQ(array.At(20), P(1));
  ClearRuntimeLockHooks();
  // Two sections for LockedSet, growth and store, and one for At make three.
  EXPECT_GE(CountingHooks::acquires, 3);
  EXPECT_EQ(CountingHooks::acquires, CountingHooks::releases);
  EXPECT_EQ(CountingHooks::depth, 0) << "sections never nest";
  const int seen = CountingHooks::acquires;
  EXPECT_EQ(array.At(20), P(1));
  EXPECT_EQ(CountingHooks::acquires, seen) << "without hooks the array's own lock serves";
}

}  // namespace
