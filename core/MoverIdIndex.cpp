/*
 * Keeps 32-bit keys with their rows in hash chains built from pooled nodes. Insert draws a node
 * from the free list and links it, ClearEntries hands chained nodes back, and Rehash relinks them
 * under a new bucket count. Because node memory is freed only in the destructor, block by block, a
 * node pointer stays usable across growth and re-bucketing.
 */
#include "core/MoverIdIndex.h"

#include <algorithm>

#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

namespace {
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
}  // namespace

MoverIdIndex::~MoverIdIndex() {
  for (Node* block : blocks_) FreeBlock(block);
}

uint64_t MoverIdIndex::Hash(uint32_t key) {
  uint64_t hash = kFnvOffsetBasis;
  for (int byte = 0; byte < 4; ++byte) {
    // Shifting instead of reading memory makes the result independent of the machine's byte order:
    // 0x0102 feeds 0x02, 0x01, 0, 0.
    hash ^= (key >> (8 * byte)) & 0xFFu;
    hash *= kFnvPrime;
  }
  return hash;
}

MoverIdIndex::Node* MoverIdIndex::Insert(uint32_t key) {
  if (buckets_.Empty()) Rehash(kFirstBucketCount);
  // The node is taken before the look-up, as the pool rules count it.
  Node* node = TakeNode();
  const uint64_t bucket = BucketOf(key);
  for (Node* entry = buckets_[bucket]; entry; entry = entry->next) {
    if (entry->key == key) {
      // A known key keeps its row and the spare node goes back; the pool may still have grown for
      // it.
      GiveBack(node);
      return entry;
    }
  }
  node->key = key;
  node->row = 0;
  node->next = buckets_[bucket];
  buckets_[bucket] = node;
  ++entryCount_;
  if (static_cast<double>(entryCount_) / static_cast<double>(buckets_.Size()) > kMaxLoadFactor) {
    // The tenth entry in 9 buckets has load 1.11 and leads to 21 buckets; node stays valid, since
    // only its link changes.
    Rehash(static_cast<uint64_t>(2.0 * static_cast<double>(entryCount_) / kMaxLoadFactor) + 1);
  }
  return node;
}

const MoverIdIndex::Node* MoverIdIndex::Find(uint32_t key) const {
  if (buckets_.Empty()) return nullptr;
  for (const Node* entry = buckets_[BucketOf(key)]; entry; entry = entry->next) {
    if (entry->key == key) return entry;
  }
  return nullptr;
}

void MoverIdIndex::Rehash(uint64_t bucketCount) {
  if (bucketCount == 0) bucketCount = 1;
  SdkVector<Node*> fresh;
  fresh.Resize(bucketCount, nullptr);
  for (Node* chain : buckets_) {
    while (chain) {
      Node* next = chain->next;
      Node*& head = fresh[Hash(chain->key) % bucketCount];
      chain->next = head;
      head = chain;
      chain = next;
    }
  }
  buckets_ = static_cast<SdkVector<Node*>&&>(fresh);
}

void MoverIdIndex::ReserveNodes(uint64_t n) {
  // Nodes already in chains do not count: with 3 free and n = 10, one block of 7 is added.
  if (freeCount_ < n) GrowPool(n - freeCount_);
}

void MoverIdIndex::ClearEntries() {
  for (Node*& head : buckets_) {
    while (head) {
      Node* next = head->next;
      GiveBack(head);
      head = next;
    }
  }
  entryCount_ = 0;
}

MoverIdIndex::Node* MoverIdIndex::TakeNode() {
  // Growth from empty takes the pool through 5, 10, 15 and 22 nodes.
  if (!freeList_) GrowPool(std::max(kMinPoolGrowth, poolSize_ / 2));
  Node* node = freeList_;
  freeList_ = node->next;
  --freeCount_;
  return node;
}

void MoverIdIndex::GiveBack(Node* node) {
  node->next = freeList_;
  freeList_ = node;
  ++freeCount_;
}

void MoverIdIndex::GrowPool(uint64_t n) {
  blocks_.Reserve(blocks_.Size() + 1);  // so that the push below cannot fail
  Node* block = static_cast<Node*>(AllocateArrayOrRaise(n, sizeof(Node)));
  blocks_.PushBack(block);
  // Pushed last to first, so nodes are handed out in address order.
  for (uint64_t i = n; i > 0; --i) GiveBack(&block[i - 1]);
  poolSize_ += n;
}

}  // namespace QbIoKyr
