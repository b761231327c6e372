/*
 * Checks an ordered map kept as a left-leaning red-black tree. CheckTree walks the raw nodes to
 * verify ordering, link colours, black height and node count, while Keys reads the same map
 * through its iterator. A long random run compares it with std::map after the same inserts, and
 * the remaining tests cover failed allocations and the release of owned values.
 */
#include "framework/util/OrderedMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "framework/util/SharedPtr.h"
#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::OrderedMap;
using utiltest::FailAllocationsAfter;
using utiltest::RaisedCode;

using Map = OrderedMap<uint32_t, uint64_t>;
using Node = Map::Node;

// Checks the left-leaning red-black shape below node and answers its black
// height; counts the nodes on the way.
int CheckSubtree(const Node* node, const uint32_t* low, const uint32_t* high, uint64_t& nodes) {
  // An empty link counts as one black level, so a red leaf has black height 1 and a black leaf 2.
  if (!node) return 1;
  ++nodes;
  // The bounds are the nearest ancestors' keys, null where there is none. Passing them down
  // catches a key that suits its parent but lies on the wrong side of a node higher up.
  if (low) {
    EXPECT_LT(*low, node->key);
  }
  if (high) {
    EXPECT_LT(node->key, *high);
  }
  // Red links may lean only to the left; a red right link means a rotation was missed after an
  // insert.
  EXPECT_FALSE(node->right && node->right->red) << "red right link at " << node->key;
  if (node->red) {
    EXPECT_FALSE(node->left && node->left->red) << "two reds in a row at " << node->key;
  }
  const int left = CheckSubtree(node->left, low, &node->key, nodes);
  const int right = CheckSubtree(node->right, &node->key, high, nodes);
  EXPECT_EQ(left, right) << "black heights differ at " << node->key;
  return left + (node->red ? 0 : 1);
}

void CheckTree(const Map& map) {
  if (map.Root()) {
    EXPECT_FALSE(map.Root()->red) << "red root";
  }
  uint64_t nodes = 0;
  CheckSubtree(map.Root(), nullptr, nullptr, nodes);
  // Reaching fewer nodes than Count reports would mean that a rotation had dropped a subtree.
  EXPECT_EQ(nodes, map.Count());
}

std::vector<uint32_t> Keys(const Map& map) {
  std::vector<uint32_t> keys;
  for (const Node& node : map) keys.push_back(node.key);
  return keys;
}

// A signed comparison would put 0x80000000 first, since it is negative as an int32_t.
TEST(OrderedMapTest, KeysWalkInUnsignedOrder) {
  Map map;
  for (uint32_t key : {1u, 0x80000000u, 0x7FFFFFFFu}) map.Insert(key);
  EXPECT_EQ(Keys(map), (std::vector<uint32_t>{1, 0x7FFFFFFF, 0x80000000}));
}

// A new node starts with value 0. A repeated insert hands back the same node without touching its
// value, so callers can use Insert as find-or-create.
TEST(OrderedMapTest, InsertingAnExistingKeyAnswersItsNode) {
  Map map;
  auto first = map.Insert(7);
  EXPECT_TRUE(first.inserted);
  EXPECT_EQ(first.node->value, 0u);
  first.node->value = 99;
  auto again = map.Insert(7);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.node, first.node);
  EXPECT_EQ(again.node->value, 99u);
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.Find(7).node, first.node);
  EXPECT_TRUE(map.Find(8).IsEnd());
  EXPECT_EQ(map.Find(8).map, &map);
}

TEST(OrderedMapTest, RandomInsertsMatchStdMapAndKeepTheTreeBalanced) {
  std::mt19937 generator(20240611);
  // Narrow keys repeat often; wide keys cover the whole unsigned range.
  std::uniform_int_distribution<uint32_t> narrow(0, 400);
  std::uniform_int_distribution<uint32_t> wide;
  Map map;
  std::map<uint32_t, uint64_t> reference;
  for (int i = 0; i < 3000; ++i) {
    // Every third key is wide, leaving 2000 draws over just 401 narrow keys, so the existing-key
    // path is certain to run.
    const uint32_t key = (i % 3 == 0) ? wide(generator) : narrow(generator);
    auto result = map.Insert(key);
    // Looked up before the reference map is written below; afterwards the key would always be
    // present.
    const bool isNew = reference.find(key) == reference.end();
    EXPECT_EQ(result.inserted, isNew) << key;
    result.node->value = static_cast<uint64_t>(i);
    reference[key] = static_cast<uint64_t>(i);
    CheckTree(map);
    // One broken tree would fail again on each later insert, so the run stops at the first.
    if (HasFailure()) return;
  }
  ASSERT_EQ(map.Count(), reference.size());
  auto expected = reference.begin();
  for (const Node& node : map) {
    ASSERT_NE(expected, reference.end());
    EXPECT_EQ(node.key, expected->first);
    EXPECT_EQ(node.value, expected->second);
    ++expected;
  }
  // The upper limit goes one past the narrow range, so absent keys are looked up as well as
  // present ones.
  for (uint32_t key = 0; key <= 401; ++key) {
    auto found = map.Find(key);
    EXPECT_EQ(found.IsEnd(), reference.count(key) == 0) << key;
  }
}

TEST(OrderedMapTest, FailedNodeAllocationRaisesAndKeepsTheMap) {
  Map map;
  for (uint32_t key = 10; key < 30; ++key) map.Insert(key).node->value = key;
  const std::vector<uint32_t> before = Keys(map);
  {
    // Keys 5 and 31 would go in at the two ends of 10 to 29. Both inserts must raise before any
    // link, colour or count has changed.
    FailAllocationsAfter failing(0);
    EXPECT_EQ(RaisedCode([&] { map.Insert(5); }), QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(RaisedCode([&] { map.Insert(31); }), QB_EXC_OUTOFMEMORY);
    // An existing key needs no node.
    EXPECT_FALSE(map.Insert(12).inserted);
  }
  EXPECT_EQ(Keys(map), before);
  EXPECT_EQ(map.Count(), 20u);
  CheckTree(map);
}

struct Counted {
  explicit Counted(int* destroyed) : destroyed(destroyed) {}
  ~Counted() { ++*destroyed; }
  int* destroyed;
};

TEST(OrderedMapTest, ClearReleasesOwnedValuesAndFreesTheNodes) {
  const int64_t liveBefore = utiltest::LiveBlocks();
  int destroyed = 0;
  {
    OrderedMap<uint32_t, QbIoKyr::SharedPtr<Counted>> map;
    auto shared = QbIoKyr::MakeShared<Counted>(&destroyed);
    for (uint32_t key = 0; key < 5; ++key) map.Insert(key).node->value = shared;
    map.Insert(9).node->value = QbIoKyr::MakeShared<Counted>(&destroyed);
    // Five map values and the local pointer make 6. The object under key 9 has no other owner, so
    // Clear destroys that one and merely lowers the count of the shared one.
    EXPECT_EQ(shared.UseCount(), 6u);
    map.Clear();
    EXPECT_EQ(shared.UseCount(), 1u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.Root(), nullptr);
    EXPECT_TRUE(map.begin() == map.end());
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
}

}  // namespace
