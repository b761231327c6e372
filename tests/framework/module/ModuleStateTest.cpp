// Module-wide state set at load: the kernel-mode flag, the constants, the
// lock hooks; and the plain allocation wrappers.
#include <gtest/gtest.h>

#include <cmath>

#include "ModuleTestSupport.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/module/ModuleState.h"

namespace {

using namespace QbIoKyr;

// Exercises state that belongs to the whole process: a setup call stores values, and separate
// accessors return them afterwards, so the tests call the initialisers before they read. The lock
// hooks outlive the test that sets them, which is why that test ends by clearing them. The
// allocation test shares the runtime allocator's failure switch and block counter with everything
// else in the process.
TEST(ModuleStateTest, UserProcessIsNotKernelMode) {
  // Ring 3 is the x86 user level, and the flag derived at initialisation must come out as 0 there.
  EXPECT_EQ(ReadCodePrivilegeLevel(), 3u);
  InitialiseKernelModeFlag();
  EXPECT_EQ(KernelModeFlag(), 0u);
  EXPECT_FALSE(IsKernelMode());
}

TEST(ModuleStateTest, ConstantsBuiltAtLoad) {
  InitialiseMathConstants();
  InitialiseFloatConstants();
  const MathConstants& maths = ModuleMathConstants();
  EXPECT_DOUBLE_EQ(maths.pi, 3.14159265358979323846);
  EXPECT_DOUBLE_EQ(maths.twoPi, 2 * 3.14159265358979323846);
  EXPECT_DOUBLE_EQ(maths.halfPi, 3.14159265358979323846 / 2);
  EXPECT_DOUBLE_EQ(maths.degreesPerRadian * maths.radiansPerDegree, 1.0);
  const FloatConstants& floats = ModuleFloatConstants();
  EXPECT_TRUE(std::isinf(floats.positiveInfinity) && floats.positiveInfinity > 0);
  EXPECT_TRUE(std::isinf(floats.negativeInfinity) && floats.negativeInfinity < 0);
  EXPECT_TRUE(std::isnan(floats.quietNaN));
}

void Acquire(void*) {}
uint32_t Release(void*) { return 0; }

TEST(ModuleStateTest, LockHooksAreUsedOnlyAsAPair) {
  SetRuntimeLockHooks(&Acquire, &Release);
  EXPECT_TRUE(HasRuntimeLockHooks());
  EXPECT_EQ(CurrentRuntimeLockHooks().acquire, &Acquire);
  EXPECT_EQ(CurrentRuntimeLockHooks().release, &Release);
  // Half a pair is dropped whole: acquire was given here but reads back as null, so nobody can
  // take a lock without a way to release it.
  SetRuntimeLockHooks(&Acquire, nullptr);
  EXPECT_FALSE(HasRuntimeLockHooks());
  EXPECT_EQ(CurrentRuntimeLockHooks().acquire, nullptr);
  ClearRuntimeLockHooks();
}

TEST(MemoryWrapperTest, FailedAllocationAnswersNullWithoutRaising) {
  // The process may already hold blocks, so the checks compare with this starting count and not
  // with zero.
  const int64_t before = moduletest::LiveBlocks();
  QbStandInFailAllocationsAfter(0);
  void* block = nullptr;
  EXPECT_NO_THROW(block = QbMemAllocateWrapper(64));
  // Ends the forced failures before anything else allocates; the second QbMemAllocateWrapper call
  // relies on it.
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(block, nullptr);
  // Freeing null has to be harmless; the later count of before + 1 would be off if it were not.
  QbMemFreeWrapper(nullptr);

  block = QbMemAllocateWrapper(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(moduletest::LiveBlocks(), before + 1);
  QbMemFreeWrapper(block);
  EXPECT_EQ(moduletest::LiveBlocks(), before);
}

}  // namespace
