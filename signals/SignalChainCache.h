// The Repository's cache of signal chains, keyed by current table, so that
// modules of one type and revision share one chain. The chains themselves
// and their look-up belong to the signal processing; the cache is made
// empty and stays so until they are built.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"

namespace QbIoKyr {

class SignalChainCache final : public SignalChainCacheInterface {
 public:
  SignalChainCache() = default;
  SignalChainCache(const SignalChainCache&) = delete;
  SignalChainCache& operator=(const SignalChainCache&) = delete;
  ~SignalChainCache() = default;

  // The creator the module file installs: the empty map.
  static SignalChainCacheInterface* Create();

  void Destroy(uint32_t flags) override;
  uint64_t GetChainCount() override { return chainCount_; }

 private:
  uint64_t chainCount_ = 0;
};

}  // namespace QbIoKyr
