// Status2 of a mover's input image is written by two lines: the mover's own
// line (the detection pulse of a fresh detection, the ID-detection client's
// request bit) and the master line (the ID detection's finishing steps and
// its stop). Each change of it is therefore one atomic read-modify-write, so
// that neither line loses the bit the other set in the same cycle.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/ServolinImages.h"

namespace QbIoKyr {

inline std::atomic_ref<uint16_t> Status2Of(ServolinInput& input) {
  static_assert(std::atomic_ref<uint16_t>::required_alignment <= alignof(ServolinInput));
  return std::atomic_ref<uint16_t>(input.Status2);
}

inline void SetStatus2Bits(ServolinInput& input, uint16_t bits) {
  Status2Of(input).fetch_or(bits, std::memory_order_relaxed);
}

inline void ClearStatus2Bits(ServolinInput& input, uint16_t bits) {
  Status2Of(input).fetch_and(uint16_t(~bits), std::memory_order_relaxed);
}

inline void ChangeStatus2Bits(ServolinInput& input, uint16_t bits, bool set) {
  if (set) {
    SetStatus2Bits(input, bits);
  } else {
    ClearStatus2Bits(input, bits);
  }
}

inline uint16_t LoadStatus2(ServolinInput& input) { return Status2Of(input).load(std::memory_order_relaxed); }

inline void ClearStatus2(ServolinInput& input) { Status2Of(input).store(0, std::memory_order_relaxed); }

}  // namespace QbIoKyr
