/*
 * Maps each current table, by its address, to the one signal chain built for it. Find answers an
 * empty pointer on a miss; the caller then builds a chain and must go on with whatever Insert
 * returns.
 */
#include "signals/SignalChainCache.h"

#include <new>

#include "qb/QbOsSys.h"
#include "signals/SignalChain.h"

namespace QbIoKyr {

SignalChainCache::SignalChainCache() { lock_.Init(); }

SignalChainCache::~SignalChainCache() {
  chains_.Clear();
  lock_.Delete();
}

SignalChainCacheInterface* SignalChainCache::Create() {
  void* block = QbMemAllocate(sizeof(SignalChainCache), nullptr, 0);
  return block ? new (block) SignalChainCache() : nullptr;
}

void SignalChainCache::Destroy(uint32_t flags) {
  this->~SignalChainCache();
  if (flags & 1) QbMemFree(this);
}

uint64_t SignalChainCache::GetChainCount() {
  SpinLockScope scope(lock_);
  return chains_.Count();
}

SharedPtr<SignalChain> SignalChainCache::Find(const CurrentTable* table) {
  SpinLockScope scope(lock_);
  auto found = chains_.Find(KeyOf(table));
  return found.IsEnd() ? SharedPtr<SignalChain>() : found->value;
}

SharedPtr<SignalChain> SignalChainCache::Insert(const CurrentTable* table, const SharedPtr<SignalChain>& chain) {
  SpinLockScope scope(lock_);
  auto found = chains_.Find(KeyOf(table));
  // Two tasks can both miss in Find and each build a chain. The later one gets the earlier chain
  // back here.
  if (!found.IsEnd()) return found->value;
  if (!chain) return chain;
  auto inserted = chains_.Insert(KeyOf(table));
  inserted.node->value = chain;
  return chain;
}

}  // namespace QbIoKyr
