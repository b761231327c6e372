// The image view in the cycle: the tasks of several lines take and give back
// pointers into one module's corrected values concurrently, each at its own
// place, without allocating; every pointer holds the module in OP while it
// is out, and every hold is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "harness/Harness.h"
#include "modules/support/ModuleParents.h"
#include "modules/support/ModuleTestSupport.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"

namespace moduletest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// Each task owns two doubles, so four tasks use values 0 to 7 of the 54.
constexpr uint32_t kTasks = 4;

// The parameter comes in through WithParamInterface because ModuleTest already supplies the
// fixture base.
class ImageViewInTheCycle : public ModuleTest, public ::testing::WithParamInterface<HarnessMode> {};

TEST_P(ImageViewInTheCycle, TasksTakeAndGiveBackTheirPlaces) {
  qbstandin::Runtime runtime;
  ParentAtServer part{runtime.server, 0x03040001, ParentKind::Part};
  ModuleObject<HallModule<MT0257_TypeInfo>> module;
  module->SetParentId(part.Id());
  std::vector<double> values(54, 0.0);
  // The second pointer is the last value, not one past it: 53 for 54 values.
  module->SetCorrectedValueBuffer(values.data(), values.data() + 53);
  ASSERT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(module->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  void* out = nullptr;
  ASSERT_EQ(module->QueryInterface(IID_IAdiImage, &out), QB_OK);
  IAdiImage* image = static_cast<IAdiImage*>(out);

  HarnessConfig config;
  config.mode = GetParam();
  config.taskCount = kTasks;
  config.seed = 20;
  Harness harness(runtime, config);
  // The callback only counts its failures; the test body checks the totals once the cycles are
  // over.
  std::atomic<uint32_t> wrong{0};
  std::atomic<uint32_t> grants{0};
  std::atomic<uint32_t> cycles[kTasks] = {};
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    // The context carries the task's index itself, cast to a pointer when the driver is added
    // below.
    const uint32_t task = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    // fetch_add returns the old count, so the first cycle is 1 and the last value written equals
    // the number of cycles run.
    const uint32_t cycle = cycles[task].fetch_add(1) + 1;
    void* pointer = nullptr;
    // Two values of its own, then one past the end (refused).
    if (image->GetImagePtr(16, task * 16, 20, &pointer) != QB_OK || pointer != &values[task * 2]) {
      wrong.fetch_add(1);
      return;
    }
    grants.fetch_add(1);
    static_cast<double*>(pointer)[0] = double(cycle);
    static_cast<double*>(pointer)[1] = double(task);
    void* refused = image;
    // The image has 54 * 8 = 432 bytes. Offset 424 is inside, but 16 bytes from there end at 440.
    // The pointer starts non-null to show that a refusal clears it, and a refusal takes no hold,
    // so only the grant is released.
    if (image->GetImagePtr(16, 432 - 8, 20, &refused) != QB_DEV_SIZE || refused) wrong.fetch_add(1);
    if (image->ReleaseImagePtr(pointer) != QB_OK) wrong.fetch_add(1);
  };
  std::vector<uint64_t> cookies(kTasks);
  for (uint32_t i = 0; i < kTasks; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);

  // Two cycles run before counting starts, which keeps allocations of the first cycles out of the
  // measured region.
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(50);
  // The region is closed before the assertion, so building a failure text is not counted.
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ran) << harness.FailureText();
  for (uint32_t i = 0; i < kTasks; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(wrong.load(), 0u);
  // 2 + 50 cycles on 4 tasks make 208 grants; a callback that returned early would leave the total
  // short.
  EXPECT_EQ(grants.load(), 52u * kTasks);
  // The one hold left is the module's own while in OP; a higher count would mean a pointer was not
  // given back.
  EXPECT_EQ(module->OpLockCount(), 1u);
  for (uint32_t i = 0; i < kTasks; ++i) {
    EXPECT_EQ(values[i * 2], 52.0) << i;
    EXPECT_EQ(values[i * 2 + 1], double(i)) << i;
  }
  image->Release();
  EXPECT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(module->OpLockCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ImageViewInTheCycle, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const ::testing::TestParamInfo<HarnessMode>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names.
                           return info.param == HarnessMode::LockStep ? "LockStep" : "Serialised";
                         });

}  // namespace
}  // namespace moduletest
