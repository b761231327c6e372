/*
 * Drives a BarrierBinding through bind, task membership, waits and unbind against two services.
 * The runtime's own barrier service shows the effect, since a cookie can be looked up there and
 * its state read. RecordingBarrier shows the exact calls and arguments the binding passes on, and
 * can refuse a registration or hide its extension interface. Reference counts are compared around
 * many of the steps, because a binding holds its service only while bound.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/task/BarrierBinding.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using namespace qbstandin;

namespace {

constexpr uint32_t kTaskId = 0x02010010;

// A barrier service with the extension interface, recording what it is asked.
class RecordingBarrier final : public ITaskBarrierService, public IBarrierExtension {
 public:
  struct Call {
    const char* what;
    uint64_t cookie;
    uint32_t a, b;
  };
  // Calls in the order they arrive; the tests compare by index, so an extra call shifts the rest
  // and is noticed.
  std::vector<Call> calls;
  QbResult registerResult = QB_OK;
  bool offerExtension = true;
  // Counts references without ever deleting, as the fixture owns the object. While it is
  // registered the server holds one, so 1 is the resting value in the tests.
  int refs = 0;

  uint32_t AddRef() override { return uint32_t(++refs); }
  uint32_t Release() override { return uint32_t(--refs); }
  // The two interfaces are separate bases at different addresses. The casts pick the matching one
  // before the pointer becomes void*; a bare "this" would lead callers into the wrong method
  // table. A reference is added only when an interface is handed out.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_ITaskBarrierService)
      *out = static_cast<ITaskBarrierService*>(this);
    else if (iid == IID_IBarrierExtension && offerExtension)
      *out = static_cast<IBarrierExtension*>(this);
    if (!*out) return QB_E_NOINTERFACE;
    AddRef();
    return QB_OK;
  }
  QbResult Register(uint64_t* cookie, uint32_t count, uint32_t flags) override {
    // Logged before the result is decided, so a refused registration appears as well. The cookie
    // is 0 because none exists yet.
    calls.push_back({"register", 0, count, flags});
    // The cookie is written on success only. Its value is merely easy to recognise in the later
    // calls.
    if (QbSucceeded(registerResult)) *cookie = 0xC00C1E;
    return registerResult;
  }
  QbResult Unregister(uint64_t cookie) override { return Record("unregister", cookie, 0, 0); }
  QbResult Wait(uint64_t cookie, uint32_t context) override { return Record("wait", cookie, context, 0); }
  QbResult WaitSecond(uint64_t cookie, uint32_t context) override {
    return Record("wait2", cookie, context, 0);
  }
  QbResult AddTask(uint64_t cookie, uint32_t v) override { return Record("add", cookie, v, 0); }
  QbResult RemoveTask(uint64_t cookie, uint32_t v) override { return Record("remove", cookie, v, 0); }
  QbResult Further1(uint64_t cookie, uint32_t v) override { return Record("further1", cookie, v, 0); }
  QbResult Further2(uint64_t cookie, uint32_t v) override { return Record("further2", cookie, v, 0); }
  // Differs from the service's Wait only by the extra argument, so the "ext-" name is what tells a
  // test which interface was used.
  QbResult Wait(uint64_t cookie, uint32_t argument, uint32_t context) override {
    return Record("ext-wait", cookie, argument, context);
  }
  QbResult WaitSecond(uint64_t cookie, uint32_t argument, uint32_t context) override {
    return Record("ext-wait2", cookie, argument, context);
  }

 private:
  QbResult Record(const char* what, uint64_t cookie, uint32_t a, uint32_t b) {
    calls.push_back({what, cookie, a, b});
    return QB_OK;
  }
};

// Gives each test a runtime with one task and the recording barrier registered as a server object.
class BarrierBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(runtime.CreateTask({kTaskId, "Task1", 250000, 1, 0}), nullptr);
    ASSERT_EQ(runtime.server.AddObject(kRecordingId, static_cast<ITaskBarrierService*>(&recording)), QB_OK);
  }
  // Members are destroyed in reverse order, so the recording barrier goes before the runtime. It
  // has to leave the server first, or the server would keep a pointer to a dead object.
  void TearDown() override { runtime.server.RemoveObject(kRecordingId); }

  BarrierService& Service() { return runtime.realtimeSystem.Barriers(); }

  static constexpr uint32_t kRecordingId = 0x02000100;
  Runtime runtime;
  RecordingBarrier recording;
};

// Each forwarding call has to check for a service first. Unbind with nothing bound still succeeds,
// and the context can be set before any bind.
TEST_F(BarrierBindingTest, AnUnboundBindingAnswersNotBoundWithoutCallingAnything) {
  BarrierBinding binding;
  EXPECT_FALSE(binding.IsBound());
  EXPECT_FALSE(binding.HasObjectId());
  EXPECT_EQ(binding.Wait(), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.WaitSecond(), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.WaitWithArgument(5), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.WaitSecondWithArgument(5), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.AddTaskValue(1), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.RemoveTaskValue(1), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.ForwardFurther1(1), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.ForwardFurther2(1), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.AddTask(&runtime.server, kTaskId), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.RemoveTask(&runtime.server, kTaskId), QB_DEV_NOTBOUND);
  EXPECT_EQ(binding.Unbind(), QB_OK);
  EXPECT_EQ(binding.SetContext(9), QB_OK);
  EXPECT_EQ(binding.Context(), 9u);
}

TEST_F(BarrierBindingTest, BindsRegistersAndUnbindsAtTheStandInBarrier) {
  const uint32_t refsBefore = runtime.realtimeSystem.refs.Value();
  BarrierBinding binding;
  ASSERT_EQ(binding.Bind(3, 1, QB_OID_REALTIME_SYSTEM, &runtime.server), QB_OK);
  EXPECT_TRUE(binding.IsBound());
  EXPECT_TRUE(binding.HasObjectId());
  const uint64_t cookie = binding.Cookie();
  BarrierState state{};
  // The cookie leads to a slot and the slot to the state, which proves that count and flags
  // reached the service.
  ASSERT_TRUE(Service().State(Service().SlotOf(cookie), &state));
  EXPECT_EQ(state.count, 3u);
  EXPECT_EQ(state.flags, 1u);

  EXPECT_EQ(binding.AddTask(&runtime.server, kTaskId), QB_OK);
  ASSERT_TRUE(Service().State(Service().SlotOf(cookie), &state));
  // The task is the only participant, so the field equals its barrier value exactly. AddTask was
  // given the object id and had to look that value up.
  EXPECT_EQ(state.participants, runtime.FindTask(kTaskId)->BarrierValue());
  EXPECT_EQ(binding.RemoveTask(&runtime.server, kTaskId), QB_OK);

  // Rebinding keeps count, flags and object id and replaces the registration.
  ASSERT_EQ(binding.Bind(2, 1, &runtime.server), QB_OK);
  // The old cookie no longer leads to a slot: the first registration was removed, not left behind
  // next to the new one.
  EXPECT_EQ(Service().SlotOf(cookie), BarrierService::kNoBarrier);
  ASSERT_TRUE(Service().State(Service().SlotOf(binding.Cookie()), &state));
  EXPECT_EQ(state.count, 2u);

  const uint64_t second = binding.Cookie();
  EXPECT_EQ(binding.Unbind(), QB_OK);
  EXPECT_FALSE(binding.IsBound());
  EXPECT_EQ(binding.Cookie(), 0u);
  EXPECT_EQ(Service().SlotOf(second), BarrierService::kNoBarrier);
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), refsBefore) << "no reference kept after unbinding";
}

// The two binds fail at different points. The unknown id fails at the lookup, while a count of 0
// is refused by the service after its interface was obtained, so that reference has to be given
// back.
TEST_F(BarrierBindingTest, FailedLookupOrRegistrationLeavesItUnbound) {
  const uint32_t refsBefore = runtime.realtimeSystem.refs.Value();
  BarrierBinding binding;
  EXPECT_EQ(binding.Bind(2, 1, 0x0BADBAD0, &runtime.server), QB_DEV_INVALIDOID);
  EXPECT_FALSE(binding.IsBound());
  EXPECT_EQ(binding.Bind(0, 1, QB_OID_REALTIME_SYSTEM, &runtime.server), QB_DEV_INVALIDVALUE);
  EXPECT_FALSE(binding.IsBound());
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), refsBefore);
  EXPECT_EQ(binding.Rebind(nullptr), QB_E_POINTER);
}

TEST_F(BarrierBindingTest, TaskLookupFailures) {
  // A constructor cannot return the bind result, so IsBound is the way to learn whether it worked.
  BarrierBinding binding(1, 1, QB_OID_REALTIME_SYSTEM, &runtime.server);
  ASSERT_TRUE(binding.IsBound());
  EXPECT_EQ(binding.AddTask(nullptr, kTaskId), QB_E_POINTER);
  EXPECT_EQ(binding.AddTask(&runtime.server, 0x02999999), QB_DEV_INVALIDOID);
  // This object exists but is no task, hence a missing interface rather than an invalid id.
  EXPECT_EQ(binding.AddTask(&runtime.server, QB_OID_EVENT_LOGGER), QB_E_NOINTERFACE);
  EXPECT_EQ(runtime.eventLogger.refs.Value(), 1u) << "only the server's own reference remains";
}

TEST_F(BarrierBindingTest, DestructionUnregisters) {
  // Kept outside the block because the slot is looked up once the binding is gone.
  uint64_t cookie = 0;
  {
    BarrierBinding binding(2, 1, QB_OID_REALTIME_SYSTEM, &runtime.server);
    cookie = binding.Cookie();
    ASSERT_NE(Service().SlotOf(cookie), BarrierService::kNoBarrier);
  }
  EXPECT_EQ(Service().SlotOf(cookie), BarrierService::kNoBarrier);
}

TEST_F(BarrierBindingTest, ForwardsCookieContextAndValues) {
  BarrierBinding binding;
  ASSERT_EQ(binding.Bind(4, 1, kRecordingId, &runtime.server), QB_OK);
  // Context 77 must arrive as the last argument of all four waits: second recorded value for the
  // extension forms, first for the plain ones.
  binding.SetContext(77);
  binding.WaitWithArgument(5);
  binding.WaitSecondWithArgument(6);
  binding.Wait();
  binding.WaitSecond();
  binding.AddTask(&runtime.server, kTaskId);
  binding.RemoveTaskValue(8);
  binding.ForwardFurther1(9);
  binding.ForwardFurther2(10);
  binding.Unbind();
  const uint32_t taskValue = runtime.FindTask(kTaskId)->BarrierValue();
  struct Expected {
    // A std::string makes the comparison below go by text; two const char pointers would be
    // compared by address.
    std::string what;
    uint32_t a, b;
  };
  const Expected expected[] = {{"register", 4, 1},   {"ext-wait", 5, 77}, {"ext-wait2", 6, 77},
                               {"wait", 77, 0},      {"wait2", 77, 0},    {"add", taskValue, 0},
                               {"remove", 8, 0},     {"further1", 9, 0},  {"further2", 10, 0},
                               {"unregister", 0, 0}};
  // Stops the test on a wrong count, since the loop would otherwise index past the recorded calls.
  ASSERT_EQ(recording.calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(recording.calls[i].what, expected[i].what) << i;
    EXPECT_EQ(recording.calls[i].a, expected[i].a) << i;
    EXPECT_EQ(recording.calls[i].b, expected[i].b) << i;
    // The first entry is the registration itself, recorded before there was a cookie.
    if (i > 0) {
      EXPECT_EQ(recording.calls[i].cookie, 0xC00C1Eu) << i;
    }
  }
  EXPECT_EQ(recording.refs, 1) << "the server's reference only";
}

TEST_F(BarrierBindingTest, WithoutExtensionTheArgumentFormsFallBackToTheService) {
  // Has to be set before the constructor binds, so that any query for the extension is refused.
  recording.offerExtension = false;
  BarrierBinding binding(2, 1, kRecordingId, &runtime.server);
  binding.WaitWithArgument(5);
  binding.WaitSecondWithArgument(6);
  // The registration and the two waits; the binding is still alive, so no unregister has been
  // recorded.
  ASSERT_EQ(recording.calls.size(), 3u);
  EXPECT_STREQ(recording.calls[1].what, "wait");
  EXPECT_STREQ(recording.calls[2].what, "wait2");
}

TEST_F(BarrierBindingTest, ARefusedRegistrationGivesTheServiceBack) {
  recording.registerResult = QB_DEV_NOMEMORY;
  BarrierBinding binding;
  EXPECT_EQ(binding.Bind(2, 1, kRecordingId, &runtime.server), QB_DEV_NOMEMORY);
  EXPECT_FALSE(binding.IsBound());
  // The reference taken for the failed bind is back, and only the server's remains.
  EXPECT_EQ(recording.refs, 1);
  EXPECT_EQ(binding.Wait(), QB_DEV_NOTBOUND);
}

}  // namespace
