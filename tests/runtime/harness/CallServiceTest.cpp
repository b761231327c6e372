// The stand-in's call service: registrations, triggers that only mark them
// (one call however many came before it), the calls on a test's thread and
// on the worker, and the service made by class that walks its states.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qb/AllocationCounter.h"
#include "qb/QbMotion.h"
#include "server/CallService.h"
#include "server/Runtime.h"

namespace {

using qbstandin::CallService;

// Counts references but does not delete itself, so it can live on the stack. The count starts at 0
// and therefore shows just the references that others hold.
class Callback final : public IEvaluationCallback {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult Evaluate() override {
    calls.fetch_add(1);
    return QB_OK;
  }
  std::atomic<uint32_t> refs{0};
  // Atomic because the worker raises it while the test thread polls it.
  std::atomic<uint32_t> calls{0};
};

TEST(CallService, TriggersMarkTheRegistrationAndACallRunsEachOnce) {
  CallService service(0x05090001, "Service");
  Callback a, b;
  uint64_t ha = 0, hb = 0;
  ASSERT_EQ(service.RegisterCallback(&a, &ha), QB_OK);
  ASSERT_EQ(service.RegisterCallback(&b, &hb), QB_OK);
  EXPECT_NE(ha, hb);
  // Registering takes one reference, which unregistering gives back below.
  EXPECT_EQ(a.refs.load(), 1u);
  {
    qbstandin::AllocationScope scope;  // as a task would trigger
    EXPECT_EQ(service.Trigger(ha, 0, 0, 0, 100), QB_OK);
    EXPECT_EQ(service.Trigger(ha, 0, 0, 0, 100), QB_OK);
    EXPECT_EQ(scope.Count(), 0u);
  }
  // A made-up handle that fits neither registration. Its priority of 1 must leave no trace:
  // LastPriority still reports 100 below.
  EXPECT_EQ(service.Trigger(ha + hb + 7, 0, 0, 0, 1), QbResult(0x98110706));
  // Two triggers of the first callback make one call, and the second callback, not triggered, is
  // left out. The call clears the mark, so the next round finds nothing.
  EXPECT_EQ(service.RunPending(), 1u);
  EXPECT_EQ(a.calls.load(), 1u);
  EXPECT_EQ(b.calls.load(), 0u);
  EXPECT_EQ(service.RunPending(), 0u);
  EXPECT_EQ(service.LastPriority(), 100u);
  EXPECT_EQ(service.UnregisterCallback(ha), QB_OK);
  EXPECT_EQ(a.refs.load(), 0u);
  EXPECT_EQ(service.UnregisterCallback(ha), QbResult(0x98110706));
  EXPECT_EQ(service.Trigger(ha, 0, 0, 0, 100), QbResult(0x98110706));
  // Sixteen slots.
  Callback more[CallService::kSlots];
  uint64_t h = 0;
  // The second callback still holds a slot and the first one's is free again, so 15 more
  // registrations fill all 16 and the next is refused.
  for (uint32_t i = 0; i + 1 < CallService::kSlots; ++i) ASSERT_EQ(service.RegisterCallback(&more[i], &h), QB_OK);
  EXPECT_EQ(service.RegisterCallback(&more[CallService::kSlots - 1], &h), QbResult(0x9811070A));
  EXPECT_EQ(service.Registered(), CallService::kSlots);
}

// Follows one object made through the runtime's creator from PREOP to OP and back to INIT, looking
// it up by its id on the way.
TEST(CallService, MadeByClassItWalksItsStatesAndItsWorkerCalls) {
  qbstandin::Runtime runtime;
  IObjectCreator* creator = nullptr;
  ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  IComponentObject* object = nullptr;
  ASSERT_EQ(creator->Create(CallService::kClassId, IID_IComponentObject, reinterpret_cast<void**>(&object), 0x05090002,
                            0, "Evaluations", QB_STATE_PREOP, nullptr),
            QB_OK);
  creator->Release();
  void* found = nullptr;
  ASSERT_EQ(runtime.server.GetObjectInterface(0x05090002, IID_ICallService, &found), QB_OK);
  auto* service = static_cast<ICallService*>(found);
  char name[32] = {};
  object->GetObjectName(name, sizeof name);
  EXPECT_STREQ(name, "Evaluations");
  QbGuid clsid{};
  object->GetClassId(&clsid);
  EXPECT_EQ(clsid, CallService::kClassId);
  Callback callback;
  uint64_t handle = 0;
  ASSERT_EQ(service->RegisterCallback(&callback, &handle), QB_OK);
  // Nothing here calls RunPending, so the call awaited below has to come from the worker.
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(service->Trigger(handle, 0, 0, 0, 100), QB_OK);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (callback.calls.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(callback.calls.load(), 1u);
  ASSERT_EQ(service->UnregisterCallback(handle), QB_OK);
  // Each interface obtained is given back before the end; otherwise the last Release could not
  // return 0.
  service->Release();
  ASSERT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  found = nullptr;
  // Back in INIT, the object can no longer be found by its id, which leaves the test holding the
  // last reference.
  EXPECT_NE(runtime.server.GetObjectInterface(0x05090002, IID_ICallService, &found), QB_OK);
  EXPECT_EQ(object->Release(), 0u);  // freed
  EXPECT_EQ(callback.refs.load(), 0u);
}

}  // namespace
