// A bode plot ended from the configuration thread while the drive's cycle
// runs on its task: the end returns only when no cycle uses the data
// interface any more, so the tool may free it at once (ASan), and nothing
// races (TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "drive/CQbServolin.h"
#include "core/ServolinImages.h"
#include "drive/DriveFakes.h"
#include "drive/DriveWorld.h"
#include "harness/Harness.h"
#include "framework/object/ObjectMemory.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

TEST(DriveBodePlotThreads, EndWaitsForACycleThatStillUsesTheData) {
  CQbServolin* drive = NewComponentObject<CQbServolin>();
  drive->AddRef();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> cycles{0};
  std::thread task([&] {
    while (!stop.load(std::memory_order_acquire)) {
      drive->CycleUpdate(nullptr, nullptr, nullptr);
      cycles.fetch_add(1, std::memory_order_relaxed);
    }
  });
  FakeTuningClient client;
  for (int i = 0; i < 10000; ++i) {
    auto data = std::make_unique<FakeBodeData>();
    ASSERT_EQ(drive->StartBodePlot(&client, data.get()), QB_OK);
    ASSERT_EQ(drive->EndBodePlot(&client), QB_OK);
    data.reset();  // the tool frees its data interface as soon as the end returns
  }
  stop.store(true, std::memory_order_release);
  task.join();
  EXPECT_GT(cycles.load(), 0u);
  EXPECT_EQ(client.refs, 1);
  EXPECT_EQ(drive->Release(), 0u);
}

}  // namespace

namespace {

// Parameter writes and sample reads from the configuration thread while the
// drive's task runs cycles: derived values change under the cycle without a
// race, and every sample read is one cycle's entry whole.
class DriveCycleThreads : public drivetest::DriveTest {};

TEST_F(DriveCycleThreads, WritesInOpAndSampleReadsBesideTheCycle) {
  ASSERT_EQ(ToPreop(), QB_OK);
  LinkSix();
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  auto* in = reinterpret_cast<ServolinInput*>(mover.images.areas[1].data());
  ITaskCycleInfo* info = static_cast<ITaskCycleInfo*>(runtime.FindTask(drivetest::kTask));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> cycles{0};
  std::thread task([&] {
    for (uint32_t k = 1; !stop.load(std::memory_order_acquire); ++k) {
      in->ActPosition = k;  // each cycle's entry pairs its position with the same part id
      in->ActPartObjectId = k;
      drive->CycleUpdate(info, nullptr, nullptr);
      cycles.fetch_add(1, std::memory_order_relaxed);
    }
  });
  uint64_t torn = 0, reads = 0;
  for (int i = 0; i < 4000; ++i) {
    const double scaling = 1.0 + (i % 7);
    drive->SetObjPara(0x05100111u, 8, &scaling, 0);
    const double current = (i % 13);
    drive->SetObjPara(0x05100116u, 8, &current, 0);
    const uint32_t mode = 8 + (i % 4);
    drive->SetObjPara(0x05100114u, 4, &mode, 0);
    if (i == 2000) {
      // The input link rewritten in OP: its image is released under the cycle.
      const ImageLink link{drivetest::kMoverId, 1, 0, 0};
      EXPECT_EQ(drive->SetObjPara(1, 16, &link, 0), QB_OK);
    }
    SampleEntry sample{};
    drive->ReadSample(&sample);
    ++reads;
    if (sample.PartObjectId != 0 && sample.ActualPosition != static_cast<double>(sample.PartObjectId)) ++torn;
  }
  stop.store(true, std::memory_order_release);
  task.join();
  EXPECT_GT(cycles.load(), 0u);
  EXPECT_EQ(reads, 4000u);
  EXPECT_EQ(torn, 0u);
}

}  // namespace

namespace {

// The drive in OP on the harness's task: its cycles come from its cyclic
// registration at the task, lock-step and serialised over several seeds,
// while the configuration thread writes parameters; the samples follow the
// task's stamps cycle by cycle.
class DriveOnHarness : public drivetest::DriveTest, public ::testing::WithParamInterface<qbstandin::HarnessMode> {};

TEST_P(DriveOnHarness, CyclesComeFromTheTaskAndFollowItsStamps) {
  ASSERT_EQ(ToPreop(), QB_OK);
  LinkSix();
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  for (uint64_t seed : {1u, 2u, 3u}) {
    qbstandin::HarnessConfig config;
    config.mode = GetParam();
    config.taskIds = {drivetest::kTask};
    config.seed = seed;
    qbstandin::Harness harness(runtime, config);
    std::atomic<bool> done{false};
    std::thread configuration([&] {
      for (uint32_t i = 0; !done.load(std::memory_order_acquire); ++i) {
        const double current = i % 13;
        drive->SetObjPara(0x05100116u, 8, &current, 0);
        SampleEntry sample{};
        drive->ReadSample(&sample);
      }
    });
    SampleEntry first{}, last{};
    ASSERT_TRUE(harness.RunCycles(1));
    drive->ReadSample(&first);
    ASSERT_TRUE(harness.RunCycles(99));
    drive->ReadSample(&last);
    done.store(true, std::memory_order_release);
    configuration.join();
    EXPECT_EQ(last.TimeStamp - first.TimeStamp, 99u * 250000u) << seed;
    EXPECT_EQ(interpolator.actual.OperationMode, 0u);
    EXPECT_GE(encoder.executes, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DriveOnHarness,
                         ::testing::Values(qbstandin::HarnessMode::LockStep, qbstandin::HarnessMode::Serialised));

}  // namespace
