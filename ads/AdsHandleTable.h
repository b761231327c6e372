// AdsHandleTable: the server's pending local requests by invoke id. A fixed
// table of kNodes nodes in kBuckets hash buckets (bucket = key modulo 97):
// a free list, a chain per bucket and a list of all used nodes, with an
// entry count and its own lock. Insert, Find and Remove each hold the lock;
// nothing allocates.
#pragma once

#include <cstdint>

#include "ads/AdsLock.h"
#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

// A local request waiting for its answer: before dispatch result 0x704 and
// length the room of the data area; the answer overwrites both.
struct LocalRequestRecord {
  uint32_t result;
  uint32_t length;
  void* data;
};

struct AdsHandleValue {
  LocalRequestRecord* request;
  const AmsAddr* client;  // the client the request acts for, null when none
};
static_assert(sizeof(AdsHandleValue) == 16);

class AdsHandleTable {
 public:
  static constexpr uint32_t kNodes = 10;
  static constexpr uint32_t kBuckets = 97;

  AdsHandleTable();
  ~AdsHandleTable();
  AdsHandleTable(const AdsHandleTable&) = delete;
  AdsHandleTable& operator=(const AdsHandleTable&) = delete;

  // An existing key gets the new value; false when no node is free.
  bool Insert(uint32_t key, const AdsHandleValue& value);
  bool Find(uint32_t key, AdsHandleValue* value);
  bool Remove(uint32_t key);
  uint32_t Count();

  // Runs f(key, value) for every entry under the lock; f must not call
  // back into the table.
  template <typename F>
  void ForEach(F&& f) {
    AdsLockScope scope(lock_);
    for (Node* n = used_; n; n = n->nextUsed) f(n->key, n->value);
  }

 private:
  struct Node {
    Node* nextInBucket;
    Node* nextFree;
    Node* nextUsed;
    uint32_t key;
    AdsHandleValue value;
  };

  Node* FindLocked(uint32_t key);

  Node nodes_[kNodes];
  Node* buckets_[kBuckets] = {};
  Node* free_ = nullptr;
  Node* used_ = nullptr;
  uint32_t count_ = 0;
  AdsLock lock_;
};

}  // namespace QbIoKyr
