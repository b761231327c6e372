// The queued layer on harness tasks with a client port at the stand-in
// router: real-time arrivals wait in the ring for the cycle, a full ring
// answers the surplus at once in its three forms, non-real-time arrivals are
// answered before their call returns, and a cycle that finds the request
// lock held leaves the ring for the next one (its notification run still
// goes ahead), one that finds the notification lock held leaves both,
// neither blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "ServerOverRouter.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"

namespace adsservertest {
namespace {

using namespace qbstandin;

class LockableServer : public RecordingServer {
 public:
  using CAdsQueuedWatchServer::NotificationLock;
  using CAdsQueuedWatchServer::RequestLock;
};

// Runs a function in the input call and another in the output call of each
// cycle on the task.
class CycleCalls final : public ICyclicIoDriver {
 public:
  std::function<void()> input;
  std::function<void()> output;
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    if (input) input();
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    if (output) output();
    return QB_OK;
  }
};

class QueuedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    ASSERT_NE(client.Register(), 0u);
    std::memcpy(serverAddress.netId, server.Port().Address().netId, 6);
    serverAddress.port = server.Port().PortNumber();
    HarnessConfig config;
    config.mode = HarnessMode::LockStep;
    config.taskCount = 1;
    harness = std::make_unique<Harness>(runtime, config);
    ASSERT_EQ(harness->Task(0).AddIoDriver(&calls, nullptr, 210, &cookie), QB_OK);
  }
  void TearDown() override {
    harness->Task(0).RemoveIoDriver(cookie);
    harness.reset();
    server.DisconnectPort();
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    RuntimeServices::Release(nullptr);
  }
  void SendRead(uint32_t invokeId) {
    const uint32_t data[3] = {0x4020, 0, 4};
    EXPECT_EQ(client.Send(serverAddress, 2, kRequest, invokeId, data, sizeof data), QB_OK);
  }

  Runtime runtime;
  LockableServer server;
  TestPort client{runtime.runtimeSystem, 31000};
  QbAmsAddr serverAddress{};
  std::unique_ptr<Harness> harness;
  CycleCalls calls;
  uint64_t cookie = 0;
};

TEST_F(QueuedServerTest, AFullRingAnswersAtOnceInEachOfItsForms) {
  std::atomic<uint32_t> queued{0};
  calls.input = [&] {
    for (uint32_t i = 1; i <= CAdsQueuedWatchServer::kRingCapacity; ++i) SendRead(i);
    // The 101st, 102nd and 103rd: a read (answered in place), a ReadState
    // without data (a new 36-byte answer) and a message carrying an error
    // (dropped).
    SendRead(101);
    EXPECT_EQ(client.Send(serverAddress, 4, kRequest, 102), QB_OK);
    EXPECT_EQ(client.Send(serverAddress, 2, kRequest, 103, nullptr, 0, 7), QB_OK);
    queued = server.QueuedCount();
  };
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(queued.load(), CAdsQueuedWatchServer::kRingCapacity);
  std::vector<Delivered> answers = client.Messages();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].header.invokeId, 101u);
  EXPECT_EQ(answers[0].header.errorCode, kAmsErrorQueueFull);
  EXPECT_EQ(answers[0].header.stateFlags, kResponse);
  EXPECT_EQ(answers[0].data, Bytes({0x4020, 0, 4})) << "its data unchanged";
  EXPECT_EQ(answers[1].header.invokeId, 102u);
  EXPECT_EQ(answers[1].header.errorCode, kAmsErrorQueueFull);
  EXPECT_EQ(answers[1].header.dataLength, 4u);
  EXPECT_EQ(answers[1].data, Bytes({0}));

  // While the ring is full, a request from outside a task is answered
  // before its call returns.
  SendRead(200);
  answers = client.Messages();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].header.invokeId, 200u);
  EXPECT_EQ(routertest::U32At(answers[2].data, 0), kAdsErrorNotSupported);

  // The next cycle's processing answers the hundred on the task.
  calls.input = nullptr;
  std::atomic<uint32_t> result{0};
  calls.output = [&] { result = server.ProcessQueuedRequests(); };
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(result.load(), kAdsErrorNotificationsNotReady);
  EXPECT_EQ(server.QueuedCount(), 0u);
  EXPECT_EQ(client.Messages().size(), 3u + CAdsQueuedWatchServer::kRingCapacity);
  EXPECT_EQ(server.reads, 1u + CAdsQueuedWatchServer::kRingCapacity);
}

TEST_F(QueuedServerTest, ACycleThatFindsTheRequestLockHeldDefersTheRingOnly) {
  calls.input = [&] { SendRead(1); };
  std::atomic<uint32_t> result{99};
  calls.output = [&] { result = server.ProcessQueuedRequests(); };
  {
    std::lock_guard<std::recursive_mutex> held(server.RequestLock());
    ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
    // The run went ahead: without lists it answers so.
    EXPECT_EQ(result.load(), kAdsErrorNotificationsNotReady);
    EXPECT_EQ(server.DeferredRuns(), 0u);
    EXPECT_EQ(server.DeferredDrains(), 1u);
    EXPECT_EQ(server.QueuedCount(), 1u);
    EXPECT_TRUE(client.Messages().empty());
  }
  calls.input = nullptr;
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(server.DeferredDrains(), 1u);
  EXPECT_EQ(server.QueuedCount(), 0u);
  EXPECT_EQ(client.Messages().size(), 1u);
}

TEST_F(QueuedServerTest, ACycleThatFindsTheNotificationLockHeldDefersEverything) {
  calls.input = [&] { SendRead(1); };
  std::atomic<uint32_t> result{99};
  calls.output = [&] { result = server.ProcessQueuedRequests(); };
  {
    std::lock_guard<std::recursive_mutex> held(server.NotificationLock());
    ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
    EXPECT_EQ(result.load(), kAdsOk);
    EXPECT_EQ(server.DeferredRuns(), 1u);
    EXPECT_EQ(server.DeferredDrains(), 1u);
    EXPECT_EQ(server.QueuedCount(), 1u);
    EXPECT_TRUE(client.Messages().empty());
  }
  calls.input = nullptr;
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(server.DeferredRuns(), 1u);
  EXPECT_EQ(server.QueuedCount(), 0u);
  EXPECT_EQ(client.Messages().size(), 1u);
}

TEST_F(QueuedServerTest, AnEmptyRingsProcessingAllocatesNothing) {
  std::atomic<uint64_t> allocations{99};
  calls.output = [&] {
    AllocationScope scope;
    server.ProcessQueuedRequests();
    allocations = scope.Count();
  };
  ASSERT_TRUE(harness->RunCycles(3)) << harness->FailureText();
  EXPECT_EQ(allocations.load(), 0u);
}

TEST_F(QueuedServerTest, DisconnectingFreesTheQueuedMessages) {
  const size_t live = runtime.runtimeSystem.router.LiveMessages();
  calls.input = [&] { SendRead(1); SendRead(2); };
  ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  EXPECT_EQ(server.QueuedCount(), 2u);
  EXPECT_EQ(runtime.runtimeSystem.router.LiveMessages(), live + 2);
  server.DisconnectPort();
  EXPECT_EQ(server.QueuedCount(), 0u);
  EXPECT_EQ(runtime.runtimeSystem.router.LiveMessages(), live);
}

}  // namespace
}  // namespace adsservertest
