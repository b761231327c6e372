// AdsHashPool: the server's keyed node tables. Nodes {next, key, value} live
// in blocks: the first block, allocated whole at construction, holds the
// initial nodes (chained into the free list) and the zeroed bucket array
// behind them; when no node is free a block of five times the present node
// count is added in front of the block list. All blocks are freed at
// destruction. Every operation holds the pool's lock.
//
// Two kinds: the per-address notification mode table (AmsAddr key, u32
// value: 24-byte nodes) and the GUID-keyed table (32-byte nodes).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "ads/AdsLock.h"
#include "framework/task/AmsAddr.h"
#include "qb/QbOsSys.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

struct AmsAddrBucket {
  // The high half of the 8-byte address XOR its low half, modulo buckets.
  static uint32_t Of(const AmsAddr& key, uint32_t buckets) {
    uint32_t halves[2];
    std::memcpy(halves, &key, 8);
    return (halves[0] ^ halves[1]) % buckets;
  }
  static bool Same(const AmsAddr& a, const AmsAddr& b) { return AmsAddr::SameAddress(a, b); }
};

struct GuidBucket {
  static uint32_t Of(const QbGuid& key, uint32_t buckets) {
    uint32_t words[4];
    std::memcpy(words, &key, 16);
    return (words[0] ^ words[1] ^ words[2] ^ words[3]) % buckets;
  }
  static bool Same(const QbGuid& a, const QbGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

template <typename Key, typename Value, typename Bucket>
class AdsHashPool {
 public:
  struct Node {
    Node* next;
    Key key;
    Value value;
  };

  AdsHashPool(uint32_t initialNodes, uint32_t buckets) : bucketCount_(buckets) {
    lock_.Init();
    const size_t bytes = sizeof(BlockHead) + sizeof(Node) * initialNodes + sizeof(Node*) * buckets;
    auto* raw = static_cast<uint8_t*>(QbMemAllocate(bytes, nullptr, 0));
    if (!raw) return;
    std::memset(raw, 0, bytes);
    auto* head = new (raw) BlockHead{nullptr, initialNodes};
    ChainNodes(head);
    blocks_ = head;
    nodeCount_ = initialNodes;
    buckets_ = reinterpret_cast<Node**>(raw + sizeof(BlockHead) + sizeof(Node) * initialNodes);
  }
  ~AdsHashPool() {
    for (BlockHead* b = blocks_; b;) {
      BlockHead* next = b->next;
      QbMemFree(b);
      b = next;
    }
    lock_.Delete();
  }
  AdsHashPool(const AdsHashPool&) = delete;
  AdsHashPool& operator=(const AdsHashPool&) = delete;

  bool Usable() const { return buckets_ != nullptr; }

  // Inserts or replaces; false when no node can be had.
  bool Set(const Key& key, const Value& value) {
    AdsLockScope scope(lock_);
    if (!buckets_) return false;
    if (Node* n = FindLocked(key)) {
      n->value = value;
      return true;
    }
    if (!free_ && !GrowLocked()) return false;
    Node* n = free_;
    free_ = n->next;
    Node*& bucket = buckets_[Bucket::Of(key, bucketCount_)];
    n->next = bucket;
    n->key = key;
    n->value = value;
    bucket = n;
    ++count_;
    return true;
  }
  bool Get(const Key& key, Value* value) {
    AdsLockScope scope(lock_);
    if (!buckets_) return false;
    Node* n = FindLocked(key);
    if (!n) return false;
    if (value) *value = n->value;
    return true;
  }
  bool Remove(const Key& key) {
    AdsLockScope scope(lock_);
    if (!buckets_) return false;
    Node** link = &buckets_[Bucket::Of(key, bucketCount_)];
    while (*link && !Bucket::Same((*link)->key, key)) link = &(*link)->next;
    Node* n = *link;
    if (!n) return false;
    *link = n->next;
    n->next = free_;
    free_ = n;
    --count_;
    return true;
  }
  uint32_t Count() {
    AdsLockScope scope(lock_);
    return count_;
  }
  uint32_t NodeCount() {
    AdsLockScope scope(lock_);
    return nodeCount_;
  }

 private:
  struct BlockHead {
    BlockHead* next;
    uint64_t nodes;
  };

  Node* FindLocked(const Key& key) {
    for (Node* n = buckets_[Bucket::Of(key, bucketCount_)]; n; n = n->next)
      if (Bucket::Same(n->key, key)) return n;
    return nullptr;
  }
  void ChainNodes(BlockHead* head) {
    auto* nodes = reinterpret_cast<Node*>(reinterpret_cast<uint8_t*>(head) + sizeof(BlockHead));
    for (uint64_t i = head->nodes; i-- > 0;) {
      nodes[i].next = free_;
      free_ = &nodes[i];
    }
  }
  bool GrowLocked() {
    const uint64_t more = uint64_t{nodeCount_} * 5;
    if (more == 0 || nodeCount_ + more > UINT32_MAX) return false;
    const size_t bytes = sizeof(BlockHead) + sizeof(Node) * more;
    auto* raw = static_cast<uint8_t*>(QbMemAllocate(bytes, nullptr, 0));
    if (!raw) return false;
    std::memset(raw, 0, bytes);
    auto* head = new (raw) BlockHead{blocks_, more};
    ChainNodes(head);
    blocks_ = head;
    nodeCount_ += static_cast<uint32_t>(more);
    return true;
  }

  BlockHead* blocks_ = nullptr;
  Node* free_ = nullptr;
  Node** buckets_ = nullptr;
  uint32_t count_ = 0;
  uint32_t bucketCount_;
  uint32_t nodeCount_ = 0;
  AdsLock lock_;
};

using AdsAddressModeTable = AdsHashPool<AmsAddr, uint32_t, AmsAddrBucket>;
static_assert(sizeof(AdsAddressModeTable::Node) == 24);
using AdsGuidTable = AdsHashPool<QbGuid, void*, GuidBucket>;
static_assert(sizeof(AdsGuidTable::Node) == 32);

}  // namespace QbIoKyr
