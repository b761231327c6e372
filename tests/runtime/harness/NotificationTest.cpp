/*
 * Checks the runtime's notification service: subscribing a sink, firing an id and unsubscribing,
 * with the sink's reference count showing who holds it. Subscriptions go through the interface
 * queried from the object server, while notifications are fired directly on runtime.notifications.
 * The last test fires from a harness hook ahead of one task call and compares what each call saw
 * with its place in the run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestCallees.h"
#include "harness/Harness.h"

using namespace qbstandin;
using qbtest::FnIoDriver;

namespace {

// Counts its calls and references and passes each notification to an optional function. It lives
// on the test's stack, so Release only counts down and deletes nothing.
class Sink final : public IRuntimeNotificationSink {
 public:
  std::function<void(uint32_t)> onNotify;
  std::atomic<int> refs{1};
  std::atomic<int> calls{0};
  uint32_t AddRef() override { return uint32_t(++refs); }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return uint32_t(--refs); }
  QbResult OnRuntimeNotification(uint32_t id, void*) override {
    ++calls;
    if (onNotify) onNotify(id);
    return QB_OK;
  }
};

IRuntimeNotificationService* ServiceOf(Runtime& runtime) {
  void* out = nullptr;
  EXPECT_EQ(runtime.server.QueryInterface(IID_IRuntimeNotificationService, &out), QB_OK);
  return static_cast<IRuntimeNotificationService*>(out);
}

}  // namespace

TEST(NotificationService, SubscribesFiresAndUnsubscribes) {
  Runtime runtime;
  IRuntimeNotificationService* service = ServiceOf(runtime);
  ASSERT_NE(service, nullptr);
  Sink sink;
  EXPECT_EQ(service->Subscribe(QB_NOTIFY_STOP, nullptr), QB_E_POINTER);
  EXPECT_EQ(service->Subscribe(QB_NOTIFY_STOP, &sink), QB_OK);
  // A second subscription of the same pair is ignored and takes no reference: the count stays at
  // 2, the sink's initial 1 plus the service's 1.
  EXPECT_EQ(service->Subscribe(QB_NOTIFY_STOP, &sink), QB_S_IGNORED);
  EXPECT_EQ(sink.refs, 2);

  // Fire returns the number of sinks it called, so an id without a subscriber gives 0.
  EXPECT_EQ(runtime.notifications.Fire(0x01008012), 0u);
  EXPECT_EQ(runtime.notifications.Fire(QB_NOTIFY_STOP), 1u);
  EXPECT_EQ(sink.calls, 1);

  EXPECT_EQ(service->Unsubscribe(0x01008012, &sink), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(service->Unsubscribe(QB_NOTIFY_STOP, &sink), QB_OK);
  EXPECT_EQ(service->Unsubscribe(QB_NOTIFY_STOP, &sink), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(sink.refs, 1);
  EXPECT_EQ(runtime.notifications.Fire(QB_NOTIFY_STOP), 0u);
  service->Release();
}

TEST(NotificationService, SinkMayUnsubscribeDuringItsCall) {
  Runtime runtime;
  IRuntimeNotificationService* service = ServiceOf(runtime);
  Sink sink;
  // Unsubscribing from within the call must neither block nor upset the Fire in progress, which
  // still counts this sink.
  sink.onNotify = [&](uint32_t id) { EXPECT_EQ(service->Unsubscribe(id, &sink), QB_OK); };
  ASSERT_EQ(service->Subscribe(QB_NOTIFY_STOP, &sink), QB_OK);
  EXPECT_EQ(runtime.notifications.Fire(QB_NOTIFY_STOP), 1u);
  EXPECT_EQ(runtime.notifications.SubscriptionCount(QB_NOTIFY_STOP), 0u);
  EXPECT_EQ(sink.refs, 1);
  service->Release();
}

// Serialised run of two tasks: the stop notification fired from the hook
// before task 2's input call in cycle 3 is seen by exactly the calls that
// come after it.
TEST(NotificationService, FiresAtAPointTheTestChooses) {
  Runtime runtime;
  HarnessConfig config;
  config.mode = HarnessMode::Serialised;
  config.taskCount = 2;
  config.seed = 11;
  Harness harness(runtime, config);
  IRuntimeNotificationService* service = ServiceOf(runtime);
  std::atomic<bool> stopped{false};
  Sink sink;
  sink.onNotify = [&](uint32_t) { stopped = true; };
  ASSERT_EQ(service->Subscribe(QB_NOTIFY_STOP, &sink), QB_OK);

  const uint32_t task2 = harness.Task(1).ObjectId();
  harness.SetBeforeInputHook([&](const InputHookInfo& info) {
    if (info.cycle == 3 && info.task->ObjectId() == task2) runtime.notifications.Fire(QB_NOTIFY_STOP);
  });
  struct Seen {
    uint64_t cycle;
    uint32_t task;
    bool stopped;
  };
  std::vector<Seen> seen;  // serialised: one writer at a time
  FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    // The count already includes the running cycle, so one is taken off to match the hook's
    // numbering from 0.
    seen.push_back({cycle - 1, qbtest::TaskIdOf(call.task), stopped.load()});
  };
  uint64_t c1 = 0, c2 = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&driver, nullptr, 210, &c1), QB_OK);
  ASSERT_EQ(harness.Task(1).AddIoDriver(&driver, nullptr, 210, &c2), QB_OK);
  ASSERT_TRUE(harness.RunCycles(6));

  ASSERT_EQ(seen.size(), 12u);
  bool hookPassed = false;
  // Entries stand in call order, so the flag flips at task 2's entry of cycle 3; the first task's
  // entry of that cycle expects a stop only if it was recorded later.
  for (const Seen& s : seen) {
    if (s.cycle == 3 && s.task == task2) hookPassed = true;
    EXPECT_EQ(s.stopped, hookPassed) << "cycle " << s.cycle << " task 0x" << std::hex << s.task;
  }
  EXPECT_EQ(sink.calls, 1);
  // The driver is declared after the harness and so destroyed first; its registrations have to go
  // before that.
  harness.Task(0).RemoveIoDriver(c1);
  harness.Task(1).RemoveIoDriver(c2);
  service->Unsubscribe(QB_NOTIFY_STOP, &sink);
  service->Release();
}
