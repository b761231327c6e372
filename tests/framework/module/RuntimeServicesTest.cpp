// The counted runtime services: the system service and message memory of
// the first acquire, the lock hooks of the first attach, and references that
// balance when the last user goes.
#include <gtest/gtest.h>

#include "framework/module/ModuleState.h"
#include "framework/module/RuntimeServices.h"
#include "server/Runtime.h"

namespace {

using namespace QbIoKyr;

int g_cleanups = 0;
void CountCleanup() { ++g_cleanups; }

class RuntimeServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { g_cleanups = 0; }
  // A count left above zero would make the next test's first Acquire or Attach a mere repeat, with
  // services still taken from a runtime that has been destroyed.
  void TearDown() override {
    EXPECT_EQ(RuntimeServices::AcquireCount(), 0u);
    EXPECT_EQ(RuntimeServices::AttachCount(), 0u);
  }
  qbstandin::Runtime runtime;
};

TEST_F(RuntimeServicesTest, FirstAcquireTakesTheServicesAndTheLastReleaseDropsThem) {
  const uint32_t serverRefs = runtime.server.refs.Value();
  const uint32_t systemRefs = runtime.runtimeSystem.refs.Value();
  EXPECT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
  EXPECT_NE(ModuleSystemService(), nullptr);
  EXPECT_NE(AmsMessageAllocator(), nullptr);
  EXPECT_EQ(RuntimeServices::Acquire(&runtime.server), QB_S_IGNORED);
  EXPECT_EQ(RuntimeServices::AcquireCount(), 2u);

  // One user is left (2 to 1), so the cleanup must wait and the services must stay reachable.
  EXPECT_EQ(RuntimeServices::Release(&CountCleanup), QB_S_IGNORED);
  EXPECT_EQ(g_cleanups, 0);
  EXPECT_NE(ModuleSystemService(), nullptr);
  EXPECT_EQ(RuntimeServices::Release(&CountCleanup), QB_OK);
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_EQ(ModuleSystemService(), nullptr);
  EXPECT_EQ(AmsMessageAllocator(), nullptr);
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
  EXPECT_EQ(runtime.runtimeSystem.refs.Value(), systemRefs);

  // A release without acquire neither wraps the count nor runs the cleanup.
  EXPECT_EQ(RuntimeServices::Release(&CountCleanup), QB_S_IGNORED);
  EXPECT_EQ(g_cleanups, 1);
}

TEST_F(RuntimeServicesTest, OlderFormsOfTheSystemServiceAreTaken) {
  // Each round ends with its own Release; without it the second Acquire would only raise the count
  // and form 2 would not be tried.
  for (int form : {4, 2}) {
    runtime.runtimeSystem.systemServiceForm = form;
    EXPECT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK) << form;
    EXPECT_NE(ModuleSystemService(), nullptr) << form;
    RuntimeServices::Release(nullptr);
  }
}

TEST_F(RuntimeServicesTest, WithoutSystemServiceNothingIsKept) {
  const uint32_t serverRefs = runtime.server.refs.Value();
  const uint32_t systemRefs = runtime.runtimeSystem.refs.Value();
  runtime.runtimeSystem.systemServiceForm = 0;
  EXPECT_EQ(RuntimeServices::Acquire(&runtime.server), QB_DEV_NOIFACE);
  EXPECT_EQ(RuntimeServices::AcquireCount(), 0u);
  EXPECT_EQ(ModuleSystemService(), nullptr);
  EXPECT_EQ(AmsMessageAllocator(), nullptr);
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
  EXPECT_EQ(runtime.runtimeSystem.refs.Value(), systemRefs);
}

TEST_F(RuntimeServicesTest, MessageMemoryOnlyWhenOffered) {
  // Message memory is optional: Acquire still succeeds, and only the allocator stays null.
  runtime.runtimeSystem.offerMessageMemory = false;
  ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
  EXPECT_NE(ModuleSystemService(), nullptr);
  EXPECT_EQ(AmsMessageAllocator(), nullptr);
  RuntimeServices::Release(nullptr);
}

TEST_F(RuntimeServicesTest, LockHooksLiveFromTheFirstAttachToTheLastDetach) {
  const uint32_t realtimeRefs = runtime.realtimeSystem.refs.Value();
  // Set before attaching, because the hooks are taken by the first Attach.
  runtime.realtimeSystem.SetCountingLockHooks(true);
  EXPECT_EQ(RuntimeServices::Attach(&runtime.realtimeSystem), QB_OK);
  EXPECT_EQ(RuntimeServices::Attach(&runtime.realtimeSystem), QB_S_IGNORED);
  ASSERT_TRUE(HasRuntimeLockHooks());
  // The hook counter is static and may carry earlier calls, so only its increase by one is
  // checked.
  const uint64_t acquires = qbstandin::RealtimeSystem::LockHookAcquires();
  CurrentRuntimeLockHooks().acquire(nullptr);
  EXPECT_EQ(qbstandin::RealtimeSystem::LockHookAcquires(), acquires + 1);

  EXPECT_EQ(RuntimeServices::Detach(), QB_S_IGNORED);
  EXPECT_TRUE(HasRuntimeLockHooks());
  EXPECT_EQ(RuntimeServices::Detach(), QB_OK);
  EXPECT_FALSE(HasRuntimeLockHooks());
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), realtimeRefs);
  // A surplus Detach must not wrap the count below zero; TearDown checks that it is still 0.
  EXPECT_EQ(RuntimeServices::Detach(), QB_S_IGNORED);
}

TEST_F(RuntimeServicesTest, RuntimeWithoutHooksLeavesThemEmpty) {
  ASSERT_EQ(RuntimeServices::Attach(&runtime.realtimeSystem), QB_OK);
  EXPECT_FALSE(HasRuntimeLockHooks());
  // An Attach that found no hooks is still counted and needs its Detach.
  RuntimeServices::Detach();
}

}  // namespace
