// The mover-id index: its hash, the bucket counts and pool sizes as entries
// come in, duplicates, an empty index, and agreement with a standard map.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "core/MoverIdIndex.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// The hash is the 64-bit FNV-1a hash. Key 0 still runs through four rounds, one for each zero
// byte, so it does not hash to the bare offset basis. Keys 0x00000001 and 0x04010001 both start
// with the bytes 01 00 and part at the third, which shows that the upper bytes take part too.
TEST(MoverIdIndex, HashIsFnv1aOverTheKeyBytesLowFirst) {
  // Reference values computed independently of this code.
  EXPECT_EQ(MoverIdIndex::Hash(0x00000000u), 0x4d25767f9dce13f5ull);
  EXPECT_EQ(MoverIdIndex::Hash(0x00000001u), 0xad2aca7747985764ull);
  EXPECT_EQ(MoverIdIndex::Hash(0x04010001u), 0xad2e2c77479b33c1ull);
  EXPECT_EQ(MoverIdIndex::Hash(0xFFFFFFFFu), 0x994f76653e2a3951ull);
}

// Before the first insertion there is no bucket to look in, so Find has to answer null from that
// state. Key 0 is an ordinary key and no marker for an empty place.
TEST(MoverIdIndex, EmptyIndexFindsNothingAndHasNoBuckets) {
  MoverIdIndex index;
  EXPECT_EQ(index.BucketCount(), 0u);
  EXPECT_EQ(index.Find(0), nullptr);
  EXPECT_EQ(index.Find(0x04010001u), nullptr);
}

TEST(MoverIdIndex, BucketCountsGrowAsEntriesComeIn) {
  // (entries after the insertion, buckets): 9 at the first insertion, then
  // 2 x entries + 1 whenever the load passes 1.0.
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {
      {1, 9}, {9, 9}, {10, 21}, {21, 21}, {22, 45}, {45, 45}, {46, 93}, {93, 93}, {94, 189}};
  MoverIdIndex index;
  size_t next = 0;
  for (uint32_t i = 1; i <= 94; ++i) {
    index.Insert(1000 + 7 * i)->row = i;
    // The pairs are sorted by entry count, so one cursor is enough. They cover both ends of each
    // plateau: entry 9 fills 9 buckets to a load of exactly 1.0 and changes nothing, entry 10
    // passes it and gives 2 x 10 + 1 = 21.
    if (next < expected.size() && expected[next].first == i) {
      EXPECT_EQ(index.BucketCount(), expected[next].second) << "after " << i << " entries";
      ++next;
    }
  }
  // Without this check a pair that was never reached would go unnoticed.
  EXPECT_EQ(next, expected.size());
  // The buckets were replaced four times after the first 9, and each entry must still be found
  // with its row.
  for (uint32_t i = 1; i <= 94; ++i) {
    const MoverIdIndex::Node* node = index.Find(1000 + 7 * i);
    ASSERT_NE(node, nullptr) << i;
    EXPECT_EQ(node->row, i);
  }
}

TEST(MoverIdIndex, PoolGrowsByHalfItsSizeAndAtLeastFive) {
  // Pool size after each growth: 5, 10, 15, 22, 33, 49.
  MoverIdIndex index;
  std::vector<uint64_t> sizes;
  for (uint32_t key = 0; key < 40; ++key) {
    const uint64_t before = index.PoolSize();
    index.Insert(key);
    // Half of 5 is 2, so the minimum applies and gives 10. Later 15 + 7 = 22, 22 + 11 = 33 and 33
    // + 16 = 49, with the halves rounded down.
    if (index.PoolSize() != before) sizes.push_back(index.PoolSize());
  }
  EXPECT_EQ(sizes, (std::vector<uint64_t>{5, 10, 15, 22, 33, 49}));
  EXPECT_EQ(index.FreeNodeCount(), 49u - 40u);
}

TEST(MoverIdIndex, DuplicateKeyKeepsOneEntryAndGivesItsNodeBack) {
  MoverIdIndex index;
  MoverIdIndex::Node* first = index.Insert(42);
  first->row = 3;
  // Compared again after the second insertion: a duplicate must not use up a pool node, or
  // repeated ids would drain the pool.
  const uint64_t freeNodes = index.FreeNodeCount();
  MoverIdIndex::Node* again = index.Insert(42);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->row, 3u);  // the caller decides the row
  EXPECT_EQ(index.EntryCount(), 1u);
  EXPECT_EQ(index.FreeNodeCount(), freeNodes);
}

TEST(MoverIdIndex, ReservedNodesAreTakenWithoutGrowing) {
  MoverIdIndex index;
  index.ReserveNodes(100);
  EXPECT_EQ(index.PoolSize(), 100u);
  for (uint32_t key = 0; key < 100; ++key) index.Insert(key);
  EXPECT_EQ(index.PoolSize(), 100u);
  EXPECT_EQ(index.FreeNodeCount(), 0u);
}

// Thirty keys leave a pool of 33 nodes and 45 buckets. Clearing keeps both, so the next thirty
// keys fit without growth, and an old key such as 7 must not show up through a reused node.
TEST(MoverIdIndex, ClearedEntriesGoBackToThePool) {
  MoverIdIndex index;
  for (uint32_t key = 0; key < 30; ++key) index.Insert(key);
  const uint64_t pool = index.PoolSize();
  const uint64_t buckets = index.BucketCount();
  index.ClearEntries();
  EXPECT_EQ(index.EntryCount(), 0u);
  EXPECT_EQ(index.FreeNodeCount(), pool);
  EXPECT_EQ(index.BucketCount(), buckets);
  EXPECT_EQ(index.Find(5), nullptr);
  for (uint32_t key = 100; key < 130; ++key) index.Insert(key)->row = key;
  EXPECT_EQ(index.PoolSize(), pool);
  EXPECT_EQ(index.Find(7), nullptr);
  ASSERT_NE(index.Find(117), nullptr);
  EXPECT_EQ(index.Find(117)->row, 117u);
}

TEST(MoverIdIndex, AgreesWithAStandardMapOnTenThousandRandomIds) {
  // The fixed seed makes a run repeatable.
  std::mt19937 random(20261219);
  // A narrow id range, so that some ids repeat and the later row must win.
  std::uniform_int_distribution<uint32_t> ids(0x04000000u, 0x04000000u + 30000u);
  MoverIdIndex index;
  std::unordered_map<uint32_t, uint32_t> reference;
  for (uint32_t row = 0; row < 10000; ++row) {
    const uint32_t id = ids(random);
    index.Insert(id)->row = row;
    reference[id] = row;
  }
  ASSERT_LT(reference.size(), 10000u) << "the sample should hold duplicates";
  EXPECT_EQ(index.EntryCount(), reference.size());
  EXPECT_LE(static_cast<double>(index.EntryCount()) / static_cast<double>(index.BucketCount()), 1.0);
  for (const auto& [id, row] : reference) {
    const MoverIdIndex::Node* node = index.Find(id);
    ASSERT_NE(node, nullptr) << id;
    EXPECT_EQ(node->row, row) << id;
  }
  // These ids span the whole 32-bit range, so nearly all of them are misses. The reference map
  // decides for each id whether a hit is right.
  std::uniform_int_distribution<uint32_t> any;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t id = any(random);
    EXPECT_EQ(index.Find(id) != nullptr, reference.count(id) == 1) << id;
  }
}

}  // namespace
}  // namespace coretest
