/*
 * Exercises a two-pass arena and the pools built beside it. A sizing pass only counts requests and
 * answers null; Commit allocates the block, and repeating the same requests hands out addresses in
 * it. BitsetArena follows the same protocol, so it is attached once on each side of the commit of
 * one arena. BlockArena stands apart and takes chunks as it goes. Allocation failures are injected
 * within a scope, and live-block counts taken before and after show what was given back.
 */
#include "framework/util/Arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/util/BitsetArena.h"
#include "framework/util/BlockArena.h"
#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::Arena;
using QbIoKyr::BitsetArena;
using QbIoKyr::BlockArena;
using utiltest::FailAllocationsAfter;

struct Request {
  uint64_t size;
  uint64_t alignment;
};

// The range is half open, so one that ends exactly at the end of the block still counts as inside.
// Capacity includes the slack added by Commit, so memory in the slack passes too.
bool InsideBlock(const Arena& arena, const void* p, uint64_t size) {
  const auto* base = static_cast<const uint8_t*>(arena.Base());
  const auto* at = static_cast<const uint8_t*>(p);
  return at >= base && at + size <= base + arena.Capacity();
}

// The null answers are normal while sizing; the count is the result. Capacity 144 is the 16
// counted bytes plus 128 of slack, and Used restarts at 0 so that the second pass begins at the
// front of the block.
TEST(ArenaTest, SizingPassCountsAndCommitAddsSlack) {
  Arena arena;
  EXPECT_EQ(arena.Allocate(3, 1), nullptr);
  EXPECT_EQ(arena.Allocate(8, 8), nullptr);
  EXPECT_EQ(arena.Used(), 16u);  // 3 + 5 padding + 8
  ASSERT_TRUE(arena.Commit());
  EXPECT_EQ(arena.Capacity(), 144u);
  EXPECT_EQ(arena.Used(), 0u);
}

// The replayed sequence gets aligned, zeroed memory inside the block, even
// where the real block's paddings differ from those of the nominal start.
TEST(ArenaTest, SecondPassReplaysIntoTheBlock) {
  // From a nominal start of 0 the requests end at 3, 16, 17, 104, 109, 128, 129 and 216. The
  // 64-byte alignments matter most: a real block need not start on such a boundary, so its
  // paddings can be larger than those counted, and the slack must absorb the difference.
  const std::vector<Request> sequence = {{3, 1}, {8, 8}, {1, 1}, {40, 64}, {5, 2}, {16, 16}, {1, 1}, {24, 64}};
  Arena arena;
  for (const Request& r : sequence) EXPECT_EQ(arena.Allocate(r.size, r.alignment), nullptr);
  ASSERT_TRUE(arena.Commit());
  for (const Request& r : sequence) {
    void* p = arena.Allocate(r.size, r.alignment);
    ASSERT_NE(p, nullptr) << r.size << "/" << r.alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % r.alignment, 0u);
    EXPECT_TRUE(InsideBlock(arena, p, r.size));
    for (uint64_t i = 0; i < r.size; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
  }
}

// A refused request must leave the cursor where it was. The all-ones size checks that the end of
// the range is not computed with a sum that wraps to a small number and seems to fit.
TEST(ArenaTest, RequestBeyondTheBlockChangesNothing) {
  Arena arena;
  arena.Allocate(10, 1);
  ASSERT_TRUE(arena.Commit());
  ASSERT_NE(arena.Allocate(10, 1), nullptr);
  const uint64_t used = arena.Used();
  EXPECT_EQ(arena.Allocate(arena.Capacity(), 1), nullptr);
  EXPECT_EQ(arena.Allocate(~uint64_t{0}, 8), nullptr);
  EXPECT_EQ(arena.Used(), used);
  // What is left still serves.
  EXPECT_NE(arena.Allocate(arena.Capacity() - used, 1), nullptr);
}

// Only one byte was counted, yet aligning the cursor to 16 after it can need up to 15 more, which
// come from the slack. The result lies past the first byte although it has no room of its own.
TEST(ArenaTest, ZeroSizeAnswersTheAlignedCursorOnceCommitted) {
  Arena arena;
  EXPECT_EQ(arena.Allocate(0, 8), nullptr);
  arena.Allocate(1, 1);
  ASSERT_TRUE(arena.Commit());
  void* first = arena.Allocate(1, 1);
  void* empty = arena.Allocate(0, 16);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(empty) % 16, 0u);
  EXPECT_GT(empty, first);
}

// Aligning 100 to 8 gives 104, and adding 2^64 - 11 would wrap to 93, less than was already
// counted. Since null is also the ordinary sizing answer, only the unchanged count shows that a
// request was refused.
TEST(ArenaTest, OverflowingSizingRequestChangesNothing) {
  Arena arena;
  arena.Allocate(100, 1);
  EXPECT_EQ(arena.Allocate(~uint64_t{0} - 10, 8), nullptr);
  EXPECT_EQ(arena.Used(), 100u);
  EXPECT_EQ(arena.Allocate(8, 3), nullptr);  // not a power of two
  EXPECT_EQ(arena.Used(), 100u);
}

// The arena stays in its sizing pass with the 32 bytes intact, so 8 more make 40 and a later
// Commit could still succeed.
TEST(ArenaTest, FailedCommitKeepsCounting) {
  Arena arena;
  arena.Allocate(32, 8);
  {
    FailAllocationsAfter failing(0);
    EXPECT_FALSE(arena.Commit());
  }
  EXPECT_FALSE(arena.IsCommitted());
  EXPECT_EQ(arena.Allocate(8, 8), nullptr);
  EXPECT_EQ(arena.Used(), 40u);
}

TEST(ArenaTest, FreeReturnsTheBlock) {
  const int64_t liveBefore = utiltest::LiveBlocks();
  {
    Arena arena;
    arena.Allocate(64, 8);
    ASSERT_TRUE(arena.Commit());
    EXPECT_EQ(utiltest::LiveBlocks(), liveBefore + 1);
    // Free puts the arena back into sizing, so the next request is counted afresh and a second
    // Commit is possible. That second block is left to the destructor.
    arena.Free();
    EXPECT_FALSE(arena.IsCommitted());
    EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
    arena.Allocate(64, 8);
    ASSERT_TRUE(arena.Commit());
  }
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
}

// One byte, 7 of padding to reach an 8-byte boundary, then 3 entries of 16 bytes.
TEST(ArenaTest, SlotTableIsSixteenBytesAnEntry) {
  Arena arena;
  arena.Allocate(1, 1);
  arena.AllocateSlotTable(3);
  EXPECT_EQ(arena.Used(), 1u + 7u + 48u);
}

// A pool of three 64-byte slots, sized and attached in the two passes.
class BitsetArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first Attach only adds the pool's needs to the count, the second picks up the addresses.
    // Both must pass the same slot size, slot count and arena.
    ASSERT_TRUE(pool.Attach(64, 3, &arena));
    ASSERT_TRUE(arena.Commit());
    ASSERT_TRUE(pool.Attach(64, 3, &arena));
  }
  Arena arena;
  BitsetArena pool;
};

// Freed slots come back last in, first out: 1 then 0 are freed, so 0 is taken before 1. A slot
// that is already free, or an index outside 0 to 2, is refused.
TEST_F(BitsetArenaTest, TakesInOrderThenMostRecentlyFreed) {
  EXPECT_TRUE(pool.IsReady());
  EXPECT_EQ(pool.TakeSlot(), 0);
  EXPECT_EQ(pool.TakeSlot(), 1);
  EXPECT_EQ(pool.TakeSlot(), 2);
  EXPECT_EQ(pool.TakeSlot(), -1);
  EXPECT_TRUE(pool.FreeSlot(1));
  EXPECT_FALSE(pool.FreeSlot(1));
  EXPECT_TRUE(pool.FreeSlot(0));
  EXPECT_EQ(pool.TakeSlot(), 0);
  EXPECT_EQ(pool.TakeSlot(), 1);
  EXPECT_FALSE(pool.FreeSlot(3));
  EXPECT_FALSE(pool.FreeSlot(-1));
}

TEST_F(BitsetArenaTest, StorageLiesInTheArenaBlock) {
  ASSERT_NE(pool.Storage(), nullptr);
  EXPECT_TRUE(InsideBlock(arena, pool.Storage(), 3 * 64));
}

TEST(BitsetArenaAttachTest, RefusesWhatDoesNotMatch) {
  Arena arena;
  BitsetArena pool;
  EXPECT_FALSE(pool.Attach(64, 3, nullptr));
  ASSERT_TRUE(pool.Attach(64, 3, &arena));
  // Before the commit the pool is not ready and has nothing to give or take back.
  EXPECT_FALSE(pool.Attach(64, 3, &arena));
  EXPECT_EQ(pool.TakeSlot(), -1);
  EXPECT_FALSE(pool.FreeSlot(0));
  ASSERT_TRUE(arena.Commit());
  // A pool is tied to the arena and slot size it was sized with. The refused attempts leave it
  // unchanged, so the matching call at the end still succeeds.
  Arena other;
  EXPECT_FALSE(pool.Attach(64, 3, &other));
  EXPECT_FALSE(pool.Attach(32, 3, &arena));
  EXPECT_TRUE(pool.Attach(64, 3, &arena));
}

TEST(BitsetArenaAttachTest, EmptyPoolIsReadyWithoutStorage) {
  Arena arena;
  BitsetArena pool;
  ASSERT_TRUE(pool.Attach(64, 0, &arena));
  ASSERT_TRUE(arena.Commit());
  ASSERT_TRUE(pool.Attach(64, 0, &arena));
  EXPECT_TRUE(pool.IsReady());
  EXPECT_EQ(pool.TakeSlot(), -1);
}

TEST(BlockArenaTest, ServesFromChunksAndFreesThemAll) {
  const int64_t liveBefore = utiltest::LiveBlocks();
  BlockArena blocks(100);
  // A request as large as the chunk size is refused, although 60 and 40 together may fill a chunk
  // to its last byte.
  EXPECT_EQ(blocks.Allocate(100), nullptr);
  auto* a = static_cast<uint8_t*>(blocks.Allocate(60));
  auto* b = static_cast<uint8_t*>(blocks.Allocate(40));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b, a + 60);
  EXPECT_EQ(blocks.ChunkCount(), 1u);
  auto* c = static_cast<uint8_t*>(blocks.Allocate(1));  // the first chunk is full
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(blocks.ChunkCount(), 2u);
  EXPECT_EQ(blocks.TotalBytes(), 200u);
  // Each chunk costs two allocations, a header and a data block, so two chunks add 4 live blocks.
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore + 4);
  blocks.FreeAll();
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
  EXPECT_EQ(blocks.ChunkCount(), 0u);
  EXPECT_NE(blocks.Allocate(10), nullptr);
}

// With one allocation granted the header exists when the data block fails, so it has to be freed
// again before null is answered.
TEST(BlockArenaTest, FailedChunkAnswersNullAndLeaksNothing) {
  const int64_t liveBefore = utiltest::LiveBlocks();
  BlockArena blocks(64);
  for (int64_t granted : {0, 1}) {  // header refused, then data block refused
    FailAllocationsAfter failing(granted);
    EXPECT_EQ(blocks.Allocate(8), nullptr);
  }
  EXPECT_EQ(blocks.ChunkCount(), 0u);
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
}

}  // namespace
