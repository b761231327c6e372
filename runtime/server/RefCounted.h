// Reference counting for the stand-in's own runtime objects. They belong to
// the Runtime that made them; the count is kept so tests can see leaked or
// missing references, but reaching 0 does not free anything.
#pragma once

#include <atomic>
#include <cstdint>

#include "qb/QbInterfaces.h"

namespace qbstandin {

class RefCount {
 public:
  uint32_t Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  uint32_t Value() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> count_{0};
};

// Answers out = iface with a reference when iid is one of the ids.
template <typename T>
QbResult Answer(T* iface, void** out) {
  iface->AddRef();
  *out = iface;
  return QB_OK;
}

}  // namespace qbstandin
