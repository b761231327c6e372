// What the parameter context writes while the master line runs a detection
// on the harness: a mode change, the reset of a redetection and a new list
// of expected ids. Each is taken by the master line (the mover detection's
// NotifyClient), so the run is stopped, reset or prepared there and never
// while its cycle walks the same lists; the cycle allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "IdDetectionWorld.h"
#include "core/KyrConfigBlock.h"
#include "core/NoiseRecord.h"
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

constexpr uint32_t kOne = '1';

class HandOverThreads : public IdDetectionWorld, public ::testing::WithParamInterface<HarnessMode> {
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
    detection->SetLogger(&counted);
  }
  void TearDown() override {
    moverDetection.reset();
    IdDetectionWorld::TearDown();
  }

  // The master line's input step: the drives, the mover detection's hand-
  // over and cycle, the movers' supervision; nothing of it allocates.
  void AddMasterLine(Harness& harness) {
    driver.onInput = [this](const qbtest::CallInfo&) {
      AllocationScope scope;
      for (size_t i = 0; i < mine.size(); ++i) drives.Step(i, *mine[i], Client(i).Active());
      moverDetection->NotifyClient();
      for (Mover* mover : mine) mover->Supervise(&quiet);
      if (detection->Result() == MoverIdDetection::kWaves) started.store(true);
      allocations.fetch_add(scope.Count());
    };
    ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, &context, 210, &cookie), QB_OK);
  }
  // Runs cycles until the master line has started a run.
  bool RunUntilStarted(Harness& harness) {
    moverDetection->ForwardArrive();
    bool ran = harness.RunCycles(50);
    while (ran && !started.load()) ran = harness.RunCycles(10);
    return ran;
  }
  // `write` runs on a thread of its own while the harness runs `cycles`.
  bool RunWhile(Harness& harness, uint32_t cycles, const std::function<void()>& write) {
    std::thread parameters(write);
    const bool ran = harness.RunCycles(cycles);
    parameters.join();
    return ran;
  }

  std::unique_ptr<MoverDetection> moverDetection;
  qbtest::FnIoDriver driver;
  uint64_t cookie = 0;
  uint32_t context = 0;
  std::atomic<uint64_t> allocations{0};
  std::atomic<bool> started{false};
  CountingLogger counted;
};

TEST_P(HandOverThreads, AModeChangeFromOutsideStopsTheRunOnTheMasterLine) {
  HarnessConfig config;
  config.mode = GetParam();
  Harness harness(runtime, config);
  AddMasterLine(harness);
  ASSERT_TRUE(RunUntilStarted(harness)) << harness.FailureText();
  ASSERT_TRUE(detection->IsRunning());
  // Written, not yet taken: the run goes on until the master line's next
  // cycle takes the change.
  bool ran = RunWhile(harness, 20, [&] { detection->SetMode(MoverIdDetection::kMultipleMover1); });
  // The writer may have come after the last of those cycles.
  ran = ran && harness.RunCycles(2);
  harness.Task(0).RemoveIoDriver(cookie);
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_EQ(counted.Count(9017), 1u);
  EXPECT_FALSE(detection->IsRunning());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kEnded);
  EXPECT_FALSE(detection->IsSuccessful());
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(Status2(i) & ~0x0001, 0) << i;
  EXPECT_EQ(*detection->GetActiveMode(), MoverIdDetection::kMultipleMover1);
  EXPECT_EQ(detection->ActiveStrategy(), &detection->MultipleMover1Strategy());
  EXPECT_EQ(allocations.load(), 0u);
}

TEST_P(HandOverThreads, TheResetOfARedetectionIsTakenByTheMasterLine) {
  HarnessConfig config;
  config.mode = GetParam();
  Harness harness(runtime, config);
  AddMasterLine(harness);
  ASSERT_TRUE(RunUntilStarted(harness)) << harness.FailureText();
  bool ran = harness.RunCycles(3000);
  ASSERT_TRUE(ran) << harness.FailureText();
  ASSERT_TRUE(detection->IsSuccessful());
  ASSERT_EQ(Ids(), (std::vector<uint32_t>{kOne, 0, 0, 0}));
  ASSERT_TRUE(mine[0]->IsMover1());

  // A second run is under way when the reset comes: the ids and clients are
  // cleared, where the run stands is not.
  started.store(false);
  ASSERT_TRUE(RunUntilStarted(harness)) << harness.FailureText();
  ran = RunWhile(harness, 5, [&] { detection->RequestResetResults(); });
  ran = ran && harness.RunCycles(2);
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_TRUE(detection->IsRunning());
  EXPECT_FALSE(mine[0]->IsMover1());
  // The run goes on to its end and finds Mover 1 again.
  ran = harness.RunCycles(3000);
  harness.Task(0).RemoveIoDriver(cookie);
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_TRUE(detection->IsSuccessful());
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{kOne, 0, 0, 0}));
  EXPECT_EQ(allocations.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, HandOverThreads,
                         ::testing::Values(HarnessMode::SingleTask, HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           switch (info.param) {
                             case HarnessMode::SingleTask: return std::string("SingleTask");
                             case HarnessMode::LockStep: return std::string("LockStep");
                             default: return std::string("Serialised");
                           }
                         });

// Generated ids in mode "MultipleMover1": every start prepares the expected
// ids at once, so starts come quickly one after the other while the list is
// written again and again. Each run takes one whole list: both lists the
// writer alternates add up to the movers, so every run succeeds.
TEST_F(HandOverThreads, ExpectedIdsWrittenWhileStartsPrepareThem) {
  NoiseRecord noise;
  noise.SetDefaults();
  noise.IdGenerationMode = kGenerateFixedOrder;
  NoiseRecord* saved = Registry().noise;
  Registry().noise = &noise;
  detection->SetGenerated();
  detection->SetMode(MoverIdDetection::kMultipleMover1);
  moverDetection->SetTrigger(MoverIdDetection::kMultipleMover1);
  const ExpectedMoverId one[] = {{kOne, 2}};
  const ExpectedMoverId two[] = {{kOne, 2}, {'-', 2}};
  detection->SetExpectedIds(one, 1);

  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  Harness harness(runtime, config);
  std::atomic<uint32_t> runs{0}, successes{0};
  std::atomic<bool> stop{false};
  driver.onInput = [&](const qbtest::CallInfo&) {
    AllocationScope scope;
    moverDetection->ForwardArrive();
    moverDetection->NotifyClient();
    runs.fetch_add(1);
    if (detection->IsSuccessful()) successes.fetch_add(1);
    allocations.fetch_add(scope.Count());
  };
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, &context, 210, &cookie), QB_OK);
  std::thread parameters([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      if (i % 2) {
        detection->SetExpectedIds(two, 2);
      } else {
        detection->SetExpectedIds(one, 1);
      }
    }
  });
  const bool ran = harness.RunCycles(400);
  stop.store(true);
  parameters.join();
  harness.Task(0).RemoveIoDriver(cookie);
  Registry().noise = saved;
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_EQ(runs.load(), 400u);
  EXPECT_EQ(successes.load(), runs.load());
  EXPECT_EQ(counted.Count(9026) + counted.Count(9028) + counted.Count(9027), 0u);
  EXPECT_EQ(counted.Count(25), 400u);
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{kOne, '-', kOne, '-'}));
  // The parameter context keeps its own list: what it wrote last.
  const uint64_t last = detection->GetExpectedIds()->Size();
  EXPECT_TRUE(last == 1 || last == 2);
  EXPECT_EQ(allocations.load(), 0u);
}

}  // namespace
}  // namespace iddetectiontest
