// Requests that arrive in a task's cycle wait in the ring until the cycle's
// ProcessQueuedRequests, which runs them on the task; a full ring answers
// the surplus at once with AMS error 4.
#include <gtest/gtest.h>

#include <atomic>

#include "AdsTestServer.h"
#include "framework/module/RuntimeServices.h"
#include "harness/Harness.h"
#include "qb/QbOsSysControl.h"

namespace adstest {
namespace {

using namespace qbstandin;

// Follows read requests from their arrival in a task cycle to their processing. A driver attached
// to a harness task delivers messages to the server's port in its input call and, in
// ArrivingRequests, empties the queue in its output call. The tests run a fixed number of cycles,
// remove the driver and then compare its counters with the reads the server recorded. LiveBlocks
// is sampled before the server exists and after it is gone, so a message that was not freed shows
// as a difference.
int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// Delivers `perCycle` requests in each input call and processes the queue in
// the output call, as the master line's output call does.
class ArrivingRequests final : public ICyclicIoDriver {
 public:
  ArrivingRequests(TestServer& server, uint32_t perCycle) : server_(server), perCycle_(perCycle) {}
  // The driver lives on the test's stack, so the reference count is a constant and Release deletes
  // nothing.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    taskThread = std::this_thread::get_id();
    // The invoke id keeps counting across cycles: with three requests per cycle the second cycle
    // sends 4 to 6. That lets a test check the order of arrival.
    for (uint32_t i = 0; i < perCycle_; ++i)
      AmsPort::Deliver(&server_.Port(), NewReadRequest(++invokeId_, kServedGroup, i, 64));
    // Sampled after the deliveries and before the output call empties the queue. Each cycle
    // overwrites both values, so a test sees those of the last cycle.
    queuedAfterInput.store(server_.QueuedCount());
    readsAfterInput.store(static_cast<uint32_t>(server_.Reads().size()));
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    server_.ProcessQueuedRequests();
    return QB_OK;
  }

  std::thread::id taskThread;
  // Atomic because the task's thread writes these while the test's thread reads them.
  std::atomic<uint32_t> queuedAfterInput{0};
  std::atomic<uint32_t> readsAfterInput{0};

 private:
  TestServer& server_;
  uint32_t perCycle_;
  uint32_t invokeId_ = 0;
};

class QueuedRequestTest : public ::testing::Test {
 protected:
  // NewReadRequest takes its messages from the module's message memory and returns null without
  // it, so the services must be acquired before a driver runs.
  void SetUp() override { ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK); }
  void TearDown() override { RuntimeServices::Release(nullptr); }

  HarnessConfig LockStep(uint32_t tasks) {
    HarnessConfig config;
    config.mode = HarnessMode::LockStep;
    config.taskCount = tasks;
    return config;
  }

  Runtime runtime;
};

TEST_F(QueuedRequestTest, RequestsOfATaskRunInTheCyclesProcessingOnThatTask) {
  TestServer server;
  ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  Harness harness(runtime, LockStep(1));
  ArrivingRequests driver(server, 3);
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  // Taken off the task before the checks, since the driver is a local that the task must not call
  // after the test returns.
  ASSERT_EQ(harness.Task(0).RemoveIoDriver(cookie), QB_OK);

  EXPECT_EQ(driver.queuedAfterInput.load(), 3u);
  EXPECT_EQ(driver.readsAfterInput.load(), 3u);  // the first cycle's three, none of the second's
  const std::vector<ReadSeen> reads = server.Reads();
  ASSERT_EQ(reads.size(), 6u);
  for (uint32_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].invokeId, i + 1);  // arrival order
    EXPECT_EQ(reads[i].thread, driver.taskThread);
  }
  EXPECT_EQ(server.QueuedCount(), 0u);
}

// The ring takes kRingCapacity requests and the other five are answered without reaching
// OnAdsRead, so the recorded reads equal the capacity. The block count covers both kinds of
// message.
TEST_F(QueuedRequestTest, AFullRingAnswersTheSurplusAtOnceAndLosesNoMessage) {
  const int64_t before = LiveBlocks();
  {
    // The inner scope destroys the harness and the server before the blocks are counted again.
    TestServer server;
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    Harness harness(runtime, LockStep(1));
    ArrivingRequests driver(server, CAdsQueuedWatchServer::kRingCapacity + 5);
    uint64_t cookie = 0;
    ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    ASSERT_EQ(harness.Task(0).RemoveIoDriver(cookie), QB_OK);
    EXPECT_EQ(driver.queuedAfterInput.load(), CAdsQueuedWatchServer::kRingCapacity);
    EXPECT_EQ(server.Reads().size(), CAdsQueuedWatchServer::kRingCapacity);
  }
  EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(QueuedRequestTest, QueuedMessagesGoWithTheServer) {
  const int64_t before = LiveBlocks();
  {
    TestServer server;
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    Harness harness(runtime, LockStep(1));
    // Delivers one request per cycle but has an empty output call, so nothing leaves the queue:
    // four cycles leave four messages and no read. The server's destruction then has to free them.
    struct QueueOnly final : ICyclicIoDriver {
      TestServer* server;
      uint32_t AddRef() override { return 1; }
      QbResult QueryInterface(const QbGuid&, void** out) override {
        if (out) *out = nullptr;
        return QB_E_NOINTERFACE;
      }
      uint32_t Release() override { return 1; }
      QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
        AmsPort::Deliver(&server->Port(), NewReadRequest(1, kServedGroup, 0, 64));
        return QB_OK;
      }
      QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }
    } driver;
    driver.server = &server;
    uint64_t cookie = 0;
    ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &cookie), QB_OK);
    ASSERT_TRUE(harness.RunCycles(4)) << harness.FailureText();
    ASSERT_EQ(harness.Task(0).RemoveIoDriver(cookie), QB_OK);
    EXPECT_EQ(server.QueuedCount(), 4u);
    EXPECT_TRUE(server.Reads().empty());
  }
  EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
}  // namespace adstest
