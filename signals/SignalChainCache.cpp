#include "signals/SignalChainCache.h"

#include <new>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

SignalChainCacheInterface* SignalChainCache::Create() {
  void* block = QbMemAllocate(sizeof(SignalChainCache), nullptr, 0);
  return block ? new (block) SignalChainCache() : nullptr;
}

void SignalChainCache::Destroy(uint32_t flags) {
  this->~SignalChainCache();
  if (flags & 1) QbMemFree(this);
}

}  // namespace QbIoKyr
