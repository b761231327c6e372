// A 32-bit word that threads wait on until it changes: first a short spin,
// which catches the change when every waiter has a core of its own (a
// barrier pass between tasks takes well under a microsecond), then looks
// with a yield between them, which still catch it within about a
// microsecond but give the CPU to a thread that needs it, and only then a
// futex wait. Waking a sleeper takes tens of microseconds on a busy or
// virtual machine; with a spin shorter than that, one late task made every
// other one sleep at the next wait, and so on cycle after cycle. Whoever
// changes the word wakes the sleepers, and only when there are some, so a
// change nobody sleeps on costs one read-modify-write and one load.
//
// Used by the harness's lock-step and serialised modes and by the barrier
// service when its waits block; the real-time mode only ever spins.
#pragma once

#include <atomic>
#include <cstdint>

namespace qbstandin {

class WaitWord {
 public:
  // How long a wait spins before it blocks, and how much of that it spins
  // on the word alone before it yields between looks.
  static constexpr int64_t kSpinNs = 200'000;
  static constexpr int64_t kPauseNs = 20'000;

  uint32_t Load() const { return word_.load(std::memory_order_acquire); }

  // Changes the word and wakes every sleeper. The change is sequentially
  // consistent, so that it and the sleepers' count are ordered against a
  // waiter's count and its look at the word (see Wait).
  void Increment() {
    word_.fetch_add(1, std::memory_order_seq_cst);
    WakeSleepers();
  }

  // Waits while the word holds `seen`, spinning for spinNs first; false when
  // the monotonic clock passed deadlineNs first. A wait may end early
  // without a change (the caller looks at its own condition again).
  bool WaitWhile(uint32_t seen, int64_t spinNs, int64_t deadlineNs);

 private:
  void WakeSleepers();

  std::atomic<uint32_t> word_{0};
  std::atomic<uint32_t> sleepers_{0};
};

// The monotonic clock in nanoseconds.
int64_t MonotonicClockNs();

// One pause of a spin loop.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace qbstandin
