// The Repository's cache of signal chains, keyed by current table (the
// table object's identity), so that modules of one type and revision share
// one chain. It keeps every chain, and through it every chain's table,
// alive until the Repository destroys it.
//
// The identity steps that fill it run in several lines' tasks in the same
// start-up cycle, so a look-up and an insertion each hold the cache's spin
// lock; a chain is built outside it (see SignalChain::GetOrCreate).
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/sync/SpinLock.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

class CurrentTable;
class SignalChain;

class SignalChainCache final : public SignalChainCacheInterface {
 public:
  SignalChainCache();
  SignalChainCache(const SignalChainCache&) = delete;
  SignalChainCache& operator=(const SignalChainCache&) = delete;
  ~SignalChainCache();

  // The creator the module file installs: the empty map.
  static SignalChainCacheInterface* Create();
  // The cache behind the view the processing unit hands out (null for
  // null): this module makes its caches only through Create.
  static SignalChainCache* Of(SignalChainCacheInterface* view) { return static_cast<SignalChainCache*>(view); }

  void Destroy(uint32_t flags) override;
  uint64_t GetChainCount() override;

  // The chain of the table, or empty.
  SharedPtr<SignalChain> Find(const CurrentTable* table);
  // Puts the chain in under the table unless one is there already, and
  // answers the chain the cache holds then. An empty chain is not put in.
  // A failed allocation raises QB_EXC_OUTOFMEMORY with the cache unchanged.
  SharedPtr<SignalChain> Insert(const CurrentTable* table, const SharedPtr<SignalChain>& chain);

 private:
  static uint64_t KeyOf(const CurrentTable* table) { return uint64_t(reinterpret_cast<uintptr_t>(table)); }

  SpinLock lock_;
  OrderedMap<uint64_t, SharedPtr<SignalChain>> chains_;
};

}  // namespace QbIoKyr
