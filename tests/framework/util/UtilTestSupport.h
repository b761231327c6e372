// Helpers shared by the utility tests.
#pragma once

#include <cstdint>

#include "framework/util/RuntimeException.h"
#include "qb/QbOsSysControl.h"

namespace utiltest {

// The code of the runtime exception that f raises, 0 when it raises none.
template <typename F>
uint32_t RaisedCode(F&& f) {
  try {
    f();
  } catch (const QbIoKyr::RuntimeException& e) {
    return e.code;
  }
  return 0;
}

// Lets the next n runtime allocations succeed and fails all later ones
// while in scope.
class FailAllocationsAfter {
 public:
  explicit FailAllocationsAfter(int64_t n) { QbStandInFailAllocationsAfter(n); }
  ~FailAllocationsAfter() { QbStandInFailAllocationsAfter(-1); }
  FailAllocationsAfter(const FailAllocationsAfter&) = delete;
  FailAllocationsAfter& operator=(const FailAllocationsAfter&) = delete;
};

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

inline uint64_t Allocations() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.allocations;
}

}  // namespace utiltest
