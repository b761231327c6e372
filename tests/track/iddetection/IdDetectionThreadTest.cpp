// A measured run of the mover-ID detection on the harness, the master
// line's input step running the mover detection's NotifyClient, the drives
// and the movers' supervision, while another thread writes the start (what
// parameter 0x3080250 does) and the settings again and again: the start is
// taken only on the master line, the run ends successfully once, and the
// cycle allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "IdDetectionWorld.h"
#include "core/KyrConfigBlock.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/MoverDetection.h"

namespace iddetectiontest {
namespace {

using qbstandin::AllocationScope;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

class IdDetectionThreads : public IdDetectionWorld, public ::testing::WithParamInterface<HarnessMode> {
 protected:
  void SetUp() override {
    IdDetectionWorld::SetUp();
    MakeMovers({10.0, 70.0, 130.0, 400.0});
    drives.scripts[1].answer = IdDetectionClient::kSpecialPlate;
    Config().AuxTaskPresent = 1;
    moverDetection = std::make_unique<MoverDetection>(&Registry());
    moverDetection->SetMoverIdDetection(detection.get());
    *moverDetection->GetValue(DetectionValue::MoversDetected) = uint32_t(mine.size());
    detection->SetMode(MoverIdDetection::kMover1);
    moverDetection->SetTrigger(MoverIdDetection::kMover1);
    // The detection reports only on the master line; the settings' refusals
    // come from the other thread: a logger of no storage keeps both apart.
    detection->SetLogger(&quiet);
  }
  void TearDown() override {
    moverDetection.reset();
    IdDetectionWorld::TearDown();
  }
  std::unique_ptr<MoverDetection> moverDetection;
};

TEST_P(IdDetectionThreads, StartsWrittenFromOutsideRunOnTheMasterLine) {
  HarnessConfig config;
  config.mode = GetParam();
  Harness harness(runtime, config);
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint32_t> ended{0};
  std::atomic<bool> started{false};
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo&) {
    AllocationScope scope;
    for (size_t i = 0; i < mine.size(); ++i) drives.Step(i, *mine[i], Client(i).Active());
    const uint32_t before = detection->Result();
    moverDetection->NotifyClient();
    for (Mover* mover : mine) mover->Supervise(&quiet);
    if (detection->Result() == MoverIdDetection::kWaves) started.store(true);
    if (before != MoverIdDetection::kEnded && detection->Result() == MoverIdDetection::kEnded) ended.fetch_add(1);
    allocations.fetch_add(scope.Count());
  };
  uint64_t cookie = 0;
  uint32_t context = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, &context, 210, &cookie), QB_OK);

  std::atomic<bool> stop{false};
  std::thread parameters([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      moverDetection->ForwardArrive();
      detection->SetDelayBetweenMoverPacks(i % 2 ? 0.01 : 0.001);
      detection->SetGapToDefineMoverPack(100.0);
      detection->SetMoverIdPositionAssignment(0);
      std::this_thread::yield();
    }
  });
  // Starts arrive while the first run is under way: every one after the
  // first is refused, and the run is never rebuilt under its waves.
  bool ran = harness.RunCycles(100);
  while (ran && !started.load()) ran = harness.RunCycles(10);
  stop.store(true);
  parameters.join();
  ran = ran && harness.RunCycles(3000);
  harness.Task(0).RemoveIoDriver(cookie);
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_GE(ended.load(), 1u);
  EXPECT_TRUE(detection->IsSuccessful());
  EXPECT_FALSE(detection->IsFailed());
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{'1', 0, 0, 0}));
  // The start time comes from the harness's virtual clock.
  EXPECT_GE(detection->StartTime(), config.systemTimeBase);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdDetectionThreads,
                         ::testing::Values(HarnessMode::SingleTask, HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           switch (info.param) {
                             case HarnessMode::SingleTask: return std::string("SingleTask");
                             case HarnessMode::LockStep: return std::string("LockStep");
                             default: return std::string("Serialised");
                           }
                         });

}  // namespace
}  // namespace iddetectiontest
