// Several threads on one lock or array at once. Run under ThreadSanitizer as
// well: a missing or misplaced lock shows there as a data race, and a read of
// a freed block under AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "SimulatedCpu.h"
#include "framework/module/ModuleState.h"
#include "framework/sync/LockedPointerArray.h"
#include "framework/sync/SpinLock.h"

using namespace QbIoKyr;
using qbtest::SimulatedCpu;

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 20000;

void* P(uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

// Counts entries into a section: more than one at a time is a failed lock.
struct SectionProbe {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  uint64_t counter = 0;  // plain: only ever touched under the lock
  void Enter() {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    ++counter;
  }
  void Leave() { inside.fetch_sub(1); }
};

template <typename Body>
void RunThreads(int n, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

TEST(SpinLockThreads, UserModeLockExcludes) {
  SpinLock lock;
  lock.Init();
  SectionProbe probe;
  RunThreads(kThreads, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      SpinLockScope scope(lock);
      probe.Enter();
      probe.Leave();
    }
  });
  lock.Delete();
  EXPECT_EQ(probe.counter, uint64_t(kThreads) * kRounds);
  EXPECT_EQ(probe.overlaps.load(), 0);
}

TEST(SpinLockThreads, KernelPathExcludesAcrossProcessors) {
  OsSpinLock lock{};
  KernelLock::Init(lock);
  SectionProbe probe;
  std::atomic<int> interruptsLeftOff{0};
  RunThreads(kThreads, [&](int) {
    SimulatedCpu::Reset();
    for (int i = 0; i < kRounds; ++i) {
      KernelLock::Acquire<SimulatedCpu>(lock);
      if (SimulatedCpu::interruptsEnabled) interruptsLeftOff.fetch_add(1);
      probe.Enter();
      probe.Leave();
      KernelLock::Release<SimulatedCpu>(lock);
    }
    if (!SimulatedCpu::interruptsEnabled || SimulatedCpu::pausesWithInterruptsOff != 0)
      interruptsLeftOff.fetch_add(1);
  });
  EXPECT_EQ(probe.counter, uint64_t(kThreads) * kRounds);
  EXPECT_EQ(probe.overlaps.load(), 0);
  EXPECT_EQ(interruptsLeftOff.load(), 0);
}

// Writers fill the array element by element, each its own indices, so that
// growth and stores of different threads overlap; readers check every
// element they see.
void FillWhileReading(LockedPointerArray& array, int32_t elements) {
  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  std::atomic<int> writersDone{0};
  std::atomic<int> wrongValues{0};
  RunThreads(kWriters + kReaders, [&](int t) {
    if (t < kWriters) {
      for (int32_t i = t; i < elements; i += kWriters)
        if (!array.LockedSet(i, P(uintptr_t(i) + 1))) wrongValues.fetch_add(1);
      for (int32_t i = t; i < elements; i += kWriters)
        if (!array.SetExisting(i, P(uintptr_t(i) + 1))) wrongValues.fetch_add(1);
      writersDone.fetch_add(1);
      return;
    }
    uint32_t seed = 12345u + uint32_t(t);
    while (writersDone.load() < kWriters) {
      seed = seed * 1103515245u + 12345u;
      const int32_t i = int32_t((seed >> 8) % uint32_t(elements));
      void* value = array.At(i);
      if (value != nullptr && value != P(uintptr_t(i) + 1)) wrongValues.fetch_add(1);
    }
  });
  EXPECT_EQ(wrongValues.load(), 0);
  ASSERT_EQ(array.Count(), elements);
  for (int32_t i = 0; i < elements; ++i) ASSERT_EQ(array.At(i), P(uintptr_t(i) + 1)) << i;
}

TEST(LockedPointerArrayThreads, StoresAndReadsDuringGrowth) {
  LockedPointerArray array;
  array.Init();
  FillWhileReading(array, 20000);
  array.Destroy();
}

// Hooks that really exclude, as the runtime's do.
std::mutex g_hookMutex;
std::atomic<int> g_hookSections{0};
void MutexAcquire(void*) {
  g_hookMutex.lock();
  g_hookSections.fetch_add(1, std::memory_order_relaxed);
}
uint32_t MutexRelease(void*) {
  g_hookMutex.unlock();
  return 0;
}

TEST(LockedPointerArrayThreads, StoresAndReadsUnderRuntimeHooks) {
  SetRuntimeLockHooks(MutexAcquire, MutexRelease);
  LockedPointerArray array;
  array.Init();
  g_hookSections = 0;
  FillWhileReading(array, 5000);
  EXPECT_GT(g_hookSections.load(), 5000);
  array.Destroy();
  ClearRuntimeLockHooks();
}

// One thread appends at the end and erases at the front, so elements move
// and the block is reallocated while readers look at them.
TEST(LockedPointerArrayThreads, EraseAndAppendWhileReading) {
  LockedPointerArray array;
  array.Init();
  constexpr uintptr_t kValues = 30000;
  std::atomic<bool> done{false};
  std::atomic<int> wrongValues{0};
  RunThreads(4, [&](int t) {
    if (t == 0) {
      for (uintptr_t v = 1; v <= kValues; ++v) {
        array.LockedSet(array.Count(), P(v));
        if (array.Count() > 64) array.Erase(0, 16);
        if (v % 5000 == 0) array.SetSize(8, -1);
      }
      done = true;
      return;
    }
    uint32_t seed = 777u * uint32_t(t);
    while (!done.load()) {
      seed = seed * 1103515245u + 12345u;
      void* value = array.At(int32_t((seed >> 8) % 96));
      const uintptr_t raw = reinterpret_cast<uintptr_t>(value);
      if (value && (raw % 16 != 0 || raw / 16 > kValues)) wrongValues.fetch_add(1);
    }
  });
  EXPECT_EQ(wrongValues.load(), 0);
  array.Destroy();
}

}  // namespace
