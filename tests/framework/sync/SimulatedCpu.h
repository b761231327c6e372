// A processor's interrupt flag simulated per thread, so that the kernel-mode
// lock algorithms can run in a user process: each thread stands for one
// processor.
#pragma once

#include <cstdint>
#include <thread>

namespace qbtest {

struct SimulatedCpu {
  static constexpr uint64_t kInterruptFlag = 0x200;  // IF in the flags register

  static inline thread_local bool interruptsEnabled = true;
  // State seen by Pause: a waiter must spin with its own interrupt state.
  static inline thread_local uint64_t pausesWithInterruptsOn = 0;
  static inline thread_local uint64_t pausesWithInterruptsOff = 0;

  static uint64_t SaveFlagsAndDisable() {
    const uint64_t flags = 0x2 | (interruptsEnabled ? kInterruptFlag : 0);
    interruptsEnabled = false;
    return flags;
  }
  static void RestoreFlags(uint64_t flags) { interruptsEnabled = (flags & kInterruptFlag) != 0; }
  static void Pause() {
    (interruptsEnabled ? pausesWithInterruptsOn : pausesWithInterruptsOff)++;
    std::this_thread::yield();
  }

  static void Reset() {
    interruptsEnabled = true;
    pausesWithInterruptsOn = 0;
    pausesWithInterruptsOff = 0;
  }
};

}  // namespace qbtest
