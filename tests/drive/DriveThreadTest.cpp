// A bode plot ended from the configuration thread while the drive's cycle
// runs on its task: the end returns only when no cycle uses the data
// interface any more, so the tool may free it at once (ASan), and nothing
// races (TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "drive/CQbServolin.h"
#include "drive/DriveFakes.h"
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
