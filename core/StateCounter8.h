// StateCounter8: eight u32 counters, one per decoded drive state 0 to 7,
// in which the modules of one part count their drive states. The I/O
// processing unit makes one record per part of its modules and hands the
// same record to the part (as one of its state sources) and to each of the
// part's modules on that line, so every record is written by one task only.
// The part folds its records on the master line after the barrier that
// follows the modules' step.
//
// The layout is the 32 bytes of the eight counters and nothing else: the
// modules and the drive link count through a plain u32 pointer to the first.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct StateCounter8 {
  static constexpr uint32_t kStateCount = 8;

  uint32_t counts[kStateCount] = {};

  // Element-wise sum.
  void Add(const StateCounter8& other) {
    for (uint32_t i = 0; i < kStateCount; ++i) counts[i] += other.counts[i];
  }
  void Clear() {
    for (uint32_t& count : counts) count = 0;
  }
  // The lowest state with a nonzero counter; 0 when all are zero.
  uint32_t FirstNonZero() const {
    for (uint32_t i = 0; i < kStateCount; ++i)
      if (counts[i] != 0) return i;
    return 0;
  }
  // The highest state with a nonzero counter; 0 when all are zero.
  uint32_t LastNonZero() const {
    for (uint32_t i = kStateCount; i-- > 0;)
      if (counts[i] != 0) return i;
    return 0;
  }

  // What IMotorModule::SetStateCounterRecord takes.
  uint32_t* Counters() { return counts; }
};
static_assert(sizeof(StateCounter8) == 32);

// The I/O processing unit's name for the record it makes per part.
using PartStateRecord = StateCounter8;

}  // namespace QbIoKyr
