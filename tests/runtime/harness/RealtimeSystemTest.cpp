/*
 * Checks the object the runtime serves as its real-time system: which interfaces it gives out, how
 * its clock relates to the tasks' cycles, and how it tells a task cycle from other callers. The
 * tests get their interface from the object server by object id and release it when done. What
 * holds inside a cycle is observed from a driver's input call, since that runs as part of the
 * task.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestCallees.h"
#include "harness/Harness.h"
#include "qb/QbOsSys.h"

using namespace qbstandin;
using qbtest::FnIoDriver;

namespace {

IRealtimeSystem* RealtimeOf(Runtime& runtime) {
  void* out = nullptr;
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IRealtimeSystem, &out), QB_OK);
  return static_cast<IRealtimeSystem*>(out);
}

}  // namespace

TEST(RealtimeSystemObject, OffersBarriersAndRefusesTheExceptionReport) {
  Runtime runtime;
  // Starts non-null so that the null check below shows the refused lookup cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IExceptionReport, &out),
            QB_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IBarrierExtension, &out),
            QB_E_NOINTERFACE);
  ASSERT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_ITaskBarrierService, &out),
            QB_OK);
  auto* service = static_cast<ITaskBarrierService*>(out);
  // The service answers for its object: the exception report stays refused.
  EXPECT_EQ(service->QueryInterface(IID_IExceptionReport, &out), QB_E_NOINTERFACE);
  service->Release();
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), 1u);  // only the object server's
}

// One clock: the cycle's stamp, the real-time system's time stamp and
// QbOsSys's tick count agree; a short wait moves that clock on, and the next
// cycle starts on the grid after it.
TEST(RealtimeSystemObject, TimeStampsFollowTheTasksClock) {
  Runtime runtime;
  HarnessConfig config;
  config.mode = HarnessMode::SingleTask;
  config.startTicks = 1'000'000;
  Harness harness(runtime, config);
  IRealtimeSystem* rt = RealtimeOf(runtime);
  std::vector<int64_t> seen;
  FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    int64_t now = 0;
    rt->GetTimeStamp(&now);
    EXPECT_EQ(now, qbtest::StampOf(call.task));
    EXPECT_EQ(uint64_t(now), OsQueryTickCount100Ns());
    seen.push_back(now);
  };
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(2));

  // A wait for a point in time, as a stop transition makes it, ends.
  int64_t now = 0;
  rt->GetTimeStamp(&now);
  // 500000 ticks at 1000 per wait make exactly 500 waits; the limit of a million ends the loop
  // should the clock stand still.
  const int64_t until = now + 500000;
  uint32_t waits = 0;
  while (now < until && waits < 1'000'000) {
    EXPECT_EQ(rt->ShortWait(1000), QB_OK);
    rt->GetTimeStamp(&now);
    ++waits;
  }
  EXPECT_EQ(waits, 500u);
  uint64_t system = 0;
  EXPECT_EQ(rt->GetSystemTime(&system), QB_OK);
  // The last wait landed exactly on until, so the system time is its base plus the ticks passed
  // since startTicks.
  EXPECT_EQ(system, config.systemTimeBase + uint64_t(until - config.startTicks));

  ASSERT_TRUE(harness.RunCycles(1));
  ASSERT_EQ(seen.size(), 3u);
  // 2500 ticks of 100 ns are one cycle of 250 µs.
  EXPECT_EQ(seen[1] - seen[0], 2500);
  EXPECT_GE(seen[2], until);
  EXPECT_EQ((seen[2] - config.startTicks) % 2500, 0);
  uint64_t count = 0;
  EXPECT_EQ(rt->GetCount(&count), QB_OK);
  // Three cycles ran; the 200 cycle lengths the waits passed over (500000 / 2500) are not made up
  // or counted.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rt->GetTimeStamp(nullptr), QB_E_POINTER);
  harness.Task(0).RemoveIoDriver(cookie);
  rt->Release();
}

TEST(RealtimeSystemObject, TellsWhetherTheCallerRunsInATaskCycle) {
  Runtime runtime;
  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  Harness harness(runtime, config);
  IRealtimeSystem* rt = RealtimeOf(runtime);
  // 7 is neither answer, so a call that left the flag unwritten would fail the check.
  uint32_t outside = 7;
  EXPECT_EQ(rt->IsRealtimeContext(&outside), QB_OK);
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(rt->IsRealtimeContext(nullptr), QB_E_POINTER);
  // Also starts at 7, so the check after the run fails if the input call never came.
  std::atomic<uint32_t> inside{7};
  FnIoDriver driver;
  driver.onInput = [&](auto&) {
    uint32_t flag = 0;
    rt->IsRealtimeContext(&flag);
    inside = flag;
  };
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1));
  EXPECT_EQ(inside.load(), 1u);
  harness.Task(0).RemoveIoDriver(cookie);
  rt->Release();
}
