// StateCounter6: six u32 counters, one per mover request level (0 none,
// 1 fault reset, 2 disable, 3 shutdown, 4 switch on, 5 enable operation).
// Each processing line counts what its movers ask for in its own record;
// the module passes read the sum of all lines and turn it, with a module's
// decoded drive state, into the drive command of that module.
//
// The layout is the 24 bytes of the six counters and nothing else.
#pragma once

#include <atomic>
#include <cstdint>

namespace QbIoKyr {

struct StateCounter6 {
  static constexpr uint32_t kLevelCount = 6;
  // Drive states a module can decode (0 to 7).
  static constexpr uint32_t kDriveStateCount = 8;
  // The drive state that stands for fault.
  static constexpr uint32_t kDriveStateFault = 2;
  // Command indices of the drive link's control-word table.
  static constexpr uint32_t kCommandDisableVoltage = 0;
  static constexpr uint32_t kCommandFaultReset = 1;

  uint32_t counts[kLevelCount] = {};

  // Element-wise sum.
  void Add(const StateCounter6& other) {
    for (uint32_t i = 0; i < kLevelCount; ++i) counts[i] += other.counts[i];
  }
  void Clear() {
    for (uint32_t& count : counts) count = 0;
  }
  // A line's record is read by the master line while that line may already
  // count its next cycle (nothing holds it back without the part reset's
  // barrier): the line counts apart and stores the finished counts here word
  // by word, and readers load them word by word, so a reader sees each
  // counter of the last or of the new count, never one cleared or half way.
  void Publish(const StateCounter6& counted) {
    for (uint32_t i = 0; i < kLevelCount; ++i)
      std::atomic_ref<uint32_t>(counts[i]).store(counted.counts[i], std::memory_order_relaxed);
  }
  StateCounter6 LoadPublished() const {
    StateCounter6 copy;
    for (uint32_t i = 0; i < kLevelCount; ++i)
      copy.counts[i] = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(counts[i])).load(std::memory_order_relaxed);
    return copy;
  }
  // The highest level with a nonzero counter; 0 when all are zero.
  uint32_t LastNonZero() const {
    for (uint32_t i = kLevelCount; i-- > 0;)
      if (counts[i] != 0) return i;
    return 0;
  }

  // The drive command for a module in driveState when the movers asked for
  // these levels. A faulted module is reset when a mover asks for it or its
  // part has a reset pending, and otherwise left with its voltage off; any
  // other module moves one CiA 402 step per cycle towards the state that the
  // highest level asks for. A drive state above 7 gets disable voltage.
  uint32_t Evaluate(uint32_t driveState, bool partResetPending) const;
};
static_assert(sizeof(StateCounter6) == 24);

inline uint32_t StateCounter6::Evaluate(uint32_t driveState, bool partResetPending) const {
  if (driveState == kDriveStateFault)
    return counts[1] > 0 || partResetPending ? kCommandFaultReset : kCommandDisableVoltage;
  if (driveState >= kDriveStateCount) return kCommandDisableVoltage;
  // The drive state each level leads to, the column of the table below.
  static constexpr uint32_t kTargetState[kLevelCount] = {0, 4, 4, 5, 6, 7};
  // Rows: present drive state; columns: target drive state.
  static constexpr uint8_t kCommand[kDriveStateCount][kDriveStateCount] = {
      {0, 0, 0, 0, 0, 0, 0, 0},  // 0 other
      {0, 0, 0, 0, 0, 0, 0, 0},  // 1 fault reaction active
      {0, 0, 0, 0, 0, 0, 0, 0},  // 2 fault (answered above)
      {0, 0, 0, 0, 0, 0, 0, 0},  // 3 not ready to switch on
      {0, 0, 0, 0, 2, 3, 3, 3},  // 4 switch on disabled
      {0, 0, 0, 0, 2, 3, 4, 4},  // 5 ready to switch on
      {0, 0, 0, 0, 2, 3, 4, 5},  // 6 switched on
      {0, 0, 0, 0, 2, 3, 4, 5},  // 7 operation enabled
  };
  return kCommand[driveState][kTargetState[LastNonZero()]];
}

}  // namespace QbIoKyr
