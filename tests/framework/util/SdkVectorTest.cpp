/*
 * Pins how SdkVector grows, keeps its elements and fails. Capacities are compared as well as
 * contents: growth doubles the capacity, a Resize or InsertRange that needs more than that gets
 * exactly its size, and Reserve takes its count as given. Insertions are checked against
 * std::vector as the model, with room left and with a move to a new block. FailAllocationsAfter
 * forces allocation failures, RaisedCode turns the exception into a code, and the vector must come
 * out unchanged.
 */
#include "framework/util/SdkVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::SdkVector;
using utiltest::FailAllocationsAfter;
using utiltest::RaisedCode;

std::vector<uint32_t> Contents(const SdkVector<uint32_t>& v) { return {v.begin(), v.end()}; }

TEST(SdkVectorTest, PushBackDoublesFromOne) {
  // Entry i is the capacity after i + 1 appends: the fifth append finds 4 of 4 slots used and
  // doubles to 8.
  const uint64_t expectedCapacity[] = {1, 2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
  SdkVector<uint32_t> v;
  EXPECT_EQ(v.Capacity(), 0u);
  EXPECT_EQ(v.Data(), nullptr);
  for (uint32_t i = 0; i < std::size(expectedCapacity); ++i) {
    v.PushBack(i * 3);
    EXPECT_EQ(v.Capacity(), expectedCapacity[i]) << "after " << i + 1 << " appends";
  }
  for (uint32_t i = 0; i < v.Size(); ++i) EXPECT_EQ(v[i], i * 3);
}

struct GrowthCase {
  const char* operation;
  uint64_t n;
  uint64_t capacity;
};

TEST(SdkVectorTest, ResizeDoublesAndReserveIsExact) {
  // Each case starts with capacity 4 and two elements. Resize to 5 takes the doubled 8, resize to
  // 9 exceeds 8 and takes 9, and a demand for 3 leaves the 4.
  const GrowthCase cases[] = {
      {"resize", 5, 8}, {"resize", 9, 9}, {"resize", 3, 4}, {"reserve", 5, 5}, {"reserve", 3, 4}};
  for (const GrowthCase& c : cases) {
    SdkVector<uint64_t> v;
    v.Reserve(4);
    v.PushBack(11);
    v.PushBack(22);
    if (std::string(c.operation) == "resize")
      v.Resize(c.n, 7);
    else
      v.Reserve(c.n);
    EXPECT_EQ(v.Capacity(), c.capacity) << c.operation << " " << c.n;
    EXPECT_EQ(v[0], 11u);
    EXPECT_EQ(v[1], 22u);
    if (std::string(c.operation) == "resize") {
      ASSERT_EQ(v.Size(), c.n);
      for (uint64_t i = 2; i < c.n; ++i) EXPECT_EQ(v[i], 7u);
    } else {
      EXPECT_EQ(v.Size(), 2u);
    }
  }
}

TEST(SdkVectorTest, ResizeWithoutFillZeroesAndShrinkKeepsCapacity) {
  SdkVector<uint32_t> v;
  v.Resize(3, 0xAAAAAAAA);
  v.Resize(1);
  // Slots 1 and 2 held 0xAAAAAAAA before the shrink, so they must be zeroed again and not just
  // counted back in.
  v.Resize(4);
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{0xAAAAAAAA, 0, 0, 0}));
  // The first Resize gives capacity 3 and the shrink keeps it, so growing to 4 doubles to 6. A
  // shrink that cut the capacity to 1 would end at 4.
  EXPECT_EQ(v.Capacity(), 6u);
}

TEST(SdkVectorTest, PushBackOfOwnElementWhileGrowing) {
  SdkVector<uint64_t> v;
  v.PushBack(42);
  v.PushBack(v[0]);  // full: the element must survive the move to the new block
  v.PushBack(v[1]);
  EXPECT_EQ(v.Size(), 3u);
  for (uint64_t x : v) EXPECT_EQ(x, 42u);
}

struct InsertCase {
  uint64_t reserve;
  uint64_t at;
  std::vector<uint32_t> range;
  uint64_t capacity;
};

TEST(SdkVectorTest, InsertRangeInPlaceAndIntoNewBlock) {
  const InsertCase cases[] = {
      {8, 1, {7, 8}, 8},    // room for the range
      {4, 1, {7, 8}, 8},    // 4 + 2 elements: 2 x capacity
      {4, 4, {7}, 8},       // at the end
      {0, 0, {7, 8, 9, 10, 11}, 9},  // 4 + 5 elements exceed 2 x capacity
  };
  for (const InsertCase& c : cases) {
    SdkVector<uint32_t> v;
    v.Reserve(c.reserve);
    for (uint32_t x : {1u, 2u, 3u, 4u}) v.PushBack(x);
    std::vector<uint32_t> expected{1, 2, 3, 4};
    expected.insert(expected.begin() + c.at, c.range.begin(), c.range.end());
    // The position points into the old block, so after growth only the returned pointer is usable.
    // It is compared with the new Data().
    uint32_t* first = v.InsertRange(v.Data() + c.at, c.range.data(), c.range.data() + c.range.size());
    EXPECT_EQ(first, v.Data() + c.at);
    EXPECT_EQ(Contents(v), expected);
    EXPECT_EQ(v.Capacity(), c.capacity);
  }
}

TEST(SdkVectorTest, InsertRangeFromOwnElements) {
  // With 8 reserved the six elements fit in place; with 0 the appends stop at capacity 4 and the
  // insertion needs a new block.
  for (uint64_t reserve : {8u, 0u}) {
    SdkVector<uint32_t> v;
    v.Reserve(reserve);
    for (uint32_t x : {1u, 2u, 3u, 4u}) v.PushBack(x);
    // Elements 3 and 4 sit behind the insertion point and move before they are copied.
    v.InsertRange(v.Data() + 1, v.Data() + 2, v.Data() + 4);
    EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1, 3, 4, 2, 3, 4})) << reserve;
  }
}

TEST(SdkVectorTest, InsertEmptyRangeChangesNothing) {
  SdkVector<uint32_t> v;
  v.PushBack(5);
  const uint32_t none[1] = {0};
  // The vector is full at 1 of 1, so an insertion that grew before looking at the count would show
  // in the capacity and the address.
  uint32_t* position = v.Data();
  EXPECT_EQ(v.InsertRange(position, none, none), position);
  EXPECT_EQ(v.Size(), 1u);
  EXPECT_EQ(v.Capacity(), 1u);
  EXPECT_EQ(v.Data(), position);
}

TEST(SdkVectorTest, FailedGrowthRaisesAndKeepsTheVector) {
  SdkVector<uint32_t> v;
  // Four appends leave size and capacity at 4, so each operation below has to allocate.
  for (uint32_t x : {1u, 2u, 3u, 4u}) v.PushBack(x);
  const uint32_t* data = v.Data();
  const uint32_t extra[2] = {9, 9};
  {
    FailAllocationsAfter failing(0);
    EXPECT_EQ(RaisedCode([&] { v.PushBack(5); }), QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(RaisedCode([&] { v.Resize(10, 0); }), QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(RaisedCode([&] { v.Reserve(5); }), QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(RaisedCode([&] { v.InsertRange(v.Data(), extra, extra + 2); }), QB_EXC_OUTOFMEMORY);
  }
  EXPECT_EQ(v.Data(), data);
  EXPECT_EQ(v.Size(), 4u);
  EXPECT_EQ(v.Capacity(), 4u);
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(SdkVectorTest, SizeBeyondTheAddressSpaceRaisesInsteadOfWrapping) {
  SdkVector<uint64_t> v;
  // 2^61 elements of 8 bytes are 2^64 bytes, which wraps to 0 in 64 bits; a wrapped product would
  // look like a tiny request.
  EXPECT_EQ(RaisedCode([&] { v.Reserve(uint64_t{1} << 61); }), QB_EXC_OUTOFMEMORY);
  EXPECT_EQ(v.Capacity(), 0u);
}

}  // namespace
