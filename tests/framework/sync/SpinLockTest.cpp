/*
 * Runs the kernel-mode lock code and the array lock on SimulatedCpu, so one test thread plays one
 * processor and its interrupt flag can be read after each step. The lock tests look at two things:
 * the lock word, 1 while held and 0 when free, and whether the flag returns to its state at entry.
 * The array lock tests follow an ArrayLockState from EnterArrayLock to LeaveArrayLock, with
 * HookLog counting hook calls and noting the flag the acquire hook saw. The user-mode tests go
 * through SpinLock itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimulatedCpu.h"
#include "framework/sync/ArrayLock.h"
#include "framework/sync/SpinLock.h"

using namespace QbIoKyr;
using qbtest::SimulatedCpu;

namespace {

uint32_t WordOf(OsSpinLock& lock) { return KernelLock::Word(lock).load(); }

class KernelSpinLock : public ::testing::Test {
 protected:
  // The simulated flag and the pause counters are thread-local statics that outlive a fixture.
  // Some tests end with interrupts off, so without this reset the next test on the same thread
  // would start that way.
  void SetUp() override {
    SimulatedCpu::Reset();
    KernelLock::Init(first);
    KernelLock::Init(second);
  }
  OsSpinLock first{};
  OsSpinLock second{};
};

TEST_F(KernelSpinLock, HolderRunsWithInterruptsOffAndReleaseRestoresThem) {
  KernelLock::Acquire<SimulatedCpu>(first);
  EXPECT_EQ(WordOf(first), 1u);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled);
  // Both counters are added so that a pause shows up whichever interrupt state it ran in.
  EXPECT_EQ(SimulatedCpu::pausesWithInterruptsOn + SimulatedCpu::pausesWithInterruptsOff, 0u)
      << "a free lock is taken at once";
  KernelLock::Release<SimulatedCpu>(first);
  EXPECT_EQ(WordOf(first), 0u);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);
  EXPECT_EQ(first.savedFlags, 0u);
}

// With the flag off at entry the saved flags are 0x2, without the 0x200 bit, so restoring them
// keeps interrupts off.
TEST_F(KernelSpinLock, NestedSectionsEnteredWithInterruptsOffLeaveThemOff) {
  SimulatedCpu::interruptsEnabled = false;
  KernelLock::Acquire<SimulatedCpu>(first);
  KernelLock::Acquire<SimulatedCpu>(second);
  KernelLock::Release<SimulatedCpu>(second);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled);
  KernelLock::Release<SimulatedCpu>(first);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled);
}

// The outer acquire saves 0x202 and the inner one 0x2, because interrupts are off by then.
// Releasing the inner lock first writes back "off", and the outer release then writes back "on".
// In the opposite order interrupts would come on while the second lock was still held.
TEST_F(KernelSpinLock, NestedSectionsRestoreInReverseOrder) {
  KernelLock::Acquire<SimulatedCpu>(first);
  KernelLock::Acquire<SimulatedCpu>(second);
  KernelLock::Release<SimulatedCpu>(second);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled) << "the outer lock is still held";
  KernelLock::Release<SimulatedCpu>(first);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);
}

TEST_F(KernelSpinLock, DeleteOfAHeldLockReleasesItAndRestoresTheFlags) {
  KernelLock::Acquire<SimulatedCpu>(first);
  KernelLock::Delete<SimulatedCpu>(first);
  EXPECT_EQ(WordOf(first), 0u);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);

  SimulatedCpu::interruptsEnabled = false;
  KernelLock::Delete<SimulatedCpu>(second);  // free: nothing to restore
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled);
}

// The main thread holds the lock while a second thread, a second simulated processor, tries to
// take it. The waiter must turn its interrupts back on before each pause and have them off again
// once it owns the lock.
TEST_F(KernelSpinLock, WaiterSpinsWithItsOwnInterruptStateAndHolderKeepsItsOff) {
  KernelLock::Acquire<SimulatedCpu>(first);
  std::atomic<bool> started{false};
  std::atomic<bool> acquired{false};
  uint64_t pausesOn = 0, pausesOff = 0;
  std::thread waiter([&] {
    SimulatedCpu::Reset();
    started = true;
    KernelLock::Acquire<SimulatedCpu>(first);
    acquired = true;
    // The counters are thread-local, so the main thread cannot read the waiter's copies. They are
    // carried out in plain locals, which is free of races because they are read only after the
    // join.
    pausesOn = SimulatedCpu::pausesWithInterruptsOn;
    pausesOff = SimulatedCpu::pausesWithInterruptsOff;
    KernelLock::Release<SimulatedCpu>(first);
  });
  while (!started) std::this_thread::yield();
  // Up to 1000 yields give the waiter time to try. The loop stops early if it gets in, and the
  // next check then reports it.
  for (int i = 0; i < 1000 && !acquired; ++i) std::this_thread::yield();
  EXPECT_FALSE(acquired.load());
  KernelLock::Release<SimulatedCpu>(first);
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_GT(pausesOn, 0u);
  EXPECT_EQ(pausesOff, 0u);
}

// --- user mode -------------------------------------------------------------------------

TEST(SpinLockUserMode, RunsOnTheRuntimeSpinLock) {
  ASSERT_FALSE(IsKernelMode());
  SpinLock lock;
  lock.Init();
  {
    // The inner block ends the scope, and so frees the lock, before the same thread takes it again
    // by hand.
    SpinLockScope scope(lock);
  }
  lock.Acquire();
  lock.Release();
  lock.Delete();
}

// In a build with NDEBUG the death macro just runs the statement and expects no death, so the
// block must also be able to run to its end there.
TEST(SpinLockUserModeDeathTest, DeletingAHeldLockIsAProgrammingError) {
  // This style runs the test binary anew for the child instead of only forking, which matters when
  // other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEBUG_DEATH(
      {
        SpinLock lock;
        lock.Init();
        lock.Acquire();
        lock.Delete();
      },
      "still held");
}

// --- the array lock's paths --------------------------------------------------------------

struct HookLog {
  // The hooks are plain function pointers without an object of their own, so the log is static and
  // must be reset before each test.
  static inline int acquires = 0;
  static inline int releases = 0;
  // What the release hook returns: 0 leaves the interrupt state to LeaveArrayLock, any other value
  // says the hook has dealt with it.
  static inline uint32_t answer = 0;
  // Starts as true so that a test expecting false also fails when the acquire hook was never
  // called.
  static inline bool interruptsOnInHook = true;
  static void Acquire(void*) {
    ++acquires;
    interruptsOnInHook = SimulatedCpu::interruptsEnabled;
  }
  static uint32_t Release(void*) {
    ++releases;
    if (answer != 0) SimulatedCpu::interruptsEnabled = true;  // the hook restored them itself
    return answer;
  }
  static void Reset() {
    acquires = releases = 0;
    answer = 0;
    interruptsOnInHook = true;
  }
};

class ArrayLockPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedCpu::Reset();
    HookLog::Reset();
    KernelLock::Init(lock);
  }
  OsSpinLock lock{};
  const RuntimeLockHooks hooks{HookLog::Acquire, HookLog::Release};
  // Null hooks select the array's own spin lock in kernel mode.
  const RuntimeLockHooks none{nullptr, nullptr};
};

TEST_F(ArrayLockPaths, KernelModeWithoutHooksExcludesOtherProcessorsAndRestoresTheState) {
  SimulatedCpu::interruptsEnabled = false;  // entered from inside another section
  ArrayLockState state = EnterArrayLock<SimulatedCpu>(lock, true, none);
  EXPECT_EQ(WordOf(lock), 1u);
  LeaveArrayLock<SimulatedCpu>(lock, true, state);
  EXPECT_EQ(WordOf(lock), 0u);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled) << "leave must not switch interrupts on";

  SimulatedCpu::interruptsEnabled = true;
  state = EnterArrayLock<SimulatedCpu>(lock, true, none);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled);
  LeaveArrayLock<SimulatedCpu>(lock, true, state);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);
}

TEST_F(ArrayLockPaths, KernelModeHooksRunWithInterruptsOff) {
  ArrayLockState state = EnterArrayLock<SimulatedCpu>(lock, true, hooks);
  EXPECT_EQ(HookLog::acquires, 1);
  EXPECT_FALSE(HookLog::interruptsOnInHook);
  EXPECT_EQ(WordOf(lock), 0u) << "the hooks take the place of the array's own lock";
  LeaveArrayLock<SimulatedCpu>(lock, true, state);
  EXPECT_EQ(HookLog::releases, 1);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);

  // Entered with interrupts off, a release answering 0 leaves them off.
  SimulatedCpu::interruptsEnabled = false;
  state = EnterArrayLock<SimulatedCpu>(lock, true, hooks);
  LeaveArrayLock<SimulatedCpu>(lock, true, state);
  EXPECT_FALSE(SimulatedCpu::interruptsEnabled);
}

// The section is entered with interrupts off and the hook leaves them on, so the two outcomes can
// be told apart: restoring the entry state in spite of the answer 1 would end with them off.
TEST_F(ArrayLockPaths, AHookThatDealsWithTheInterruptStateIsLeftToIt) {
  HookLog::answer = 1;
  SimulatedCpu::interruptsEnabled = false;
  ArrayLockState state = EnterArrayLock<SimulatedCpu>(lock, true, hooks);
  LeaveArrayLock<SimulatedCpu>(lock, true, state);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled) << "the hook's own restore is not undone";
}

TEST_F(ArrayLockPaths, UserModeHooksLeaveInterruptsAlone) {
  ArrayLockState state = EnterArrayLock<SimulatedCpu>(lock, false, hooks);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);
  LeaveArrayLock<SimulatedCpu>(lock, false, state);
  EXPECT_EQ(HookLog::acquires, 1);
  EXPECT_EQ(HookLog::releases, 1);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);
}

// The hooks in force may change between enter and leave. The path is therefore kept in the state,
// and leave must follow that rather than ask for the current hooks again.
TEST_F(ArrayLockPaths, LeaveTakesThePathThatEnterTook) {
  // Hooks cleared while the lock is held are still released ...
  SetRuntimeLockHooks(HookLog::Acquire, HookLog::Release);
  ArrayLockState state = EnterArrayLock<SimulatedCpu>(lock, false, CurrentRuntimeLockHooks());
  ClearRuntimeLockHooks();
  LeaveArrayLock<SimulatedCpu>(lock, false, state);
  EXPECT_EQ(HookLog::releases, 1);
  // ... and a lock taken before hooks were set is left without them.
  state = EnterArrayLock<SimulatedCpu>(lock, true, CurrentRuntimeLockHooks());
  SetRuntimeLockHooks(HookLog::Acquire, HookLog::Release);
  LeaveArrayLock<SimulatedCpu>(lock, true, state);
  // Hooks set this way outlast the test, so they are cleared before it ends.
  ClearRuntimeLockHooks();
  // Still 1 from the first half: the second leave freed the lock word and called no hook.
  EXPECT_EQ(HookLog::releases, 1);
  EXPECT_EQ(WordOf(lock), 0u);
  EXPECT_TRUE(SimulatedCpu::interruptsEnabled);
}

}  // namespace
