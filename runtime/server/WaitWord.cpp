#include "server/WaitWord.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace qbstandin {

namespace {

// The futex compares the word with `seen` itself, so a change between the
// caller's look and the sleep makes the call return at once.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, int64_t timeoutNs) {
  timespec ts{};
  ts.tv_sec = time_t(timeoutNs / 1'000'000'000);
  ts.tv_nsec = long(timeoutNs % 1'000'000'000);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

}  // namespace

int64_t MonotonicClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool WaitWord::WaitWhile(uint32_t seen, int64_t spinNs, int64_t deadlineNs) {
  if (word_.load(std::memory_order_acquire) != seen) return true;
  const int64_t start = MonotonicClockNs();
  const int64_t spinUntil = start + spinNs < deadlineNs ? start + spinNs : deadlineNs;
  const int64_t pauseUntil = start + kPauseNs < spinUntil ? start + kPauseNs : spinUntil;
  // Pauses first, then yields between looks: a yield costs well under a
  // microsecond when the CPU has nothing else to run, and hands the CPU to
  // a thread that has (more threads than cores), which a pause does not.
  for (uint32_t i = 1; word_.load(std::memory_order_acquire) == seen; ++i) {
    CpuPause();
    if ((i & 31) == 0 && MonotonicClockNs() > pauseUntil) break;
  }
  while (word_.load(std::memory_order_acquire) == seen && MonotonicClockNs() < spinUntil) sched_yield();
  // Sleep in slices of at most 10 ms, so a caller's deadline holds even if
  // a wake were lost to a bug elsewhere.
  while (word_.load(std::memory_order_acquire) == seen) {
    const int64_t now = MonotonicClockNs();
    if (now >= deadlineNs) return false;
    const int64_t slice = deadlineNs - now < 10'000'000 ? deadlineNs - now : 10'000'000;
    // Counted before the last look at the word (both sequentially
    // consistent): either the changer sees the sleeper and wakes it, or this
    // look sees the change.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == seen) FutexWait(word_, seen, slice);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

void WaitWord::WakeSleepers() {
  if (sleepers_.load(std::memory_order_seq_cst) != 0) FutexWakeAll(word_);
}

}  // namespace qbstandin
