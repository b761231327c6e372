// The mover table's index from mover object id to row: a chained hash map
// with its own rules, so that its bucket counts and its allocations are the
// same on every build.
//
// Hash: 64-bit FNV-1a over the four bytes of the key, least significant
// first; bucket = hash modulo the bucket count; each bucket a singly linked
// chain, new entries at its head. The first insertion into a map without
// buckets gives it 9; an insertion that creates an entry and lifts the load
// (entries / buckets) above 1.0 re-buckets to 2 x entries + 1. Nodes come
// from a pool of blocks with a free list; an empty free list grows the pool
// by max(5, pool size / 2) nodes. Nodes never move, so chains survive a
// re-bucketing.
//
// Built at start-up; in the cycle only Find runs, which neither allocates
// nor writes.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class MoverIdIndex {
 public:
  static constexpr double kMaxLoadFactor = 1.0;
  static constexpr uint64_t kFirstBucketCount = 9;
  static constexpr uint64_t kMinPoolGrowth = 5;

  struct Node {
    uint32_t key;
    uint32_t row;
    Node* next;
  };

  MoverIdIndex() = default;
  MoverIdIndex(const MoverIdIndex&) = delete;
  MoverIdIndex& operator=(const MoverIdIndex&) = delete;
  ~MoverIdIndex();

  static uint64_t Hash(uint32_t key);

  // The entry of key, made (row 0) when the map has none; the caller sets
  // its row.
  Node* Insert(uint32_t key);
  // The entry of key or null; a map without buckets holds nothing.
  const Node* Find(uint32_t key) const;
  // Moves every entry into a new array of bucketCount (at least 1) buckets.
  void Rehash(uint64_t bucketCount);
  // Makes sure n nodes wait on the free list.
  void ReserveNodes(uint64_t n);
  // Puts every entry back on the free list; buckets and pool stay.
  void ClearEntries();

  uint64_t BucketCount() const { return buckets_.Size(); }
  uint64_t EntryCount() const { return entryCount_; }
  uint64_t PoolSize() const { return poolSize_; }
  uint64_t FreeNodeCount() const { return freeCount_; }

 private:
  Node* TakeNode();
  void GiveBack(Node* node);
  void GrowPool(uint64_t n);
  uint64_t BucketOf(uint32_t key) const { return Hash(key) % buckets_.Size(); }

  SdkVector<Node*> buckets_;
  SdkVector<Node*> blocks_;  // the pool's blocks, freed with the index
  Node* freeList_ = nullptr;
  uint64_t entryCount_ = 0;
  uint64_t poolSize_ = 0;
  uint64_t freeCount_ = 0;
};

}  // namespace QbIoKyr
