/*
 * Moves nodes between the free list and the two lists of entries in use: a bucket chain that
 * serves lookup by key and the used list that serves ForEach. Both memberships change under one
 * hold of the lock, so no caller sees a node in only one of them.
 */
#include "ads/AdsHandleTable.h"

namespace QbIoKyr {

AdsHandleTable::AdsHandleTable() {
  lock_.Init();
  // Runs backwards so that nodes_[0] ends up at the head of the free list.
  for (uint32_t i = kNodes; i-- > 0;) {
    nodes_[i] = Node{nullptr, free_, nullptr, 0, {nullptr, nullptr}};
    free_ = &nodes_[i];
  }
}

AdsHandleTable::~AdsHandleTable() { lock_.Delete(); }

AdsHandleTable::Node* AdsHandleTable::FindLocked(uint32_t key) {
  for (Node* n = buckets_[key % kBuckets]; n; n = n->nextInBucket)
    if (n->key == key) return n;
  return nullptr;
}

bool AdsHandleTable::Insert(uint32_t key, const AdsHandleValue& value) {
  AdsLockScope scope(lock_);
  // Replacing comes before the free-node test, so a known key succeeds even with the table full.
  if (Node* n = FindLocked(key)) {
    n->value = value;
    return true;
  }
  Node* n = free_;
  if (!n) return false;
  free_ = n->nextFree;
  Node*& bucket = buckets_[key % kBuckets];
  *n = Node{bucket, nullptr, used_, key, value};
  bucket = n;
  used_ = n;
  ++count_;
  return true;
}

bool AdsHandleTable::Find(uint32_t key, AdsHandleValue* value) {
  AdsLockScope scope(lock_);
  Node* n = FindLocked(key);
  if (!n) return false;
  if (value) *value = n->value;
  return true;
}

bool AdsHandleTable::Remove(uint32_t key) {
  AdsLockScope scope(lock_);
  Node** link = &buckets_[key % kBuckets];
  while (*link && (*link)->key != key) link = &(*link)->nextInBucket;
  Node* n = *link;
  if (!n) return false;
  *link = n->nextInBucket;
  for (Node** u = &used_; *u; u = &(*u)->nextUsed) {
    if (*u == n) {
      *u = n->nextUsed;
      break;
    }
  }
  *n = Node{nullptr, free_, nullptr, 0, {nullptr, nullptr}};
  free_ = n;
  --count_;
  return true;
}

uint32_t AdsHandleTable::Count() {
  AdsLockScope scope(lock_);
  return count_;
}

}  // namespace QbIoKyr
