// Cyclic callees for the harness tests: each call runs a function the test
// gives, and references are counted so a test sees what the callers hold.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "harness/Harness.h"
#include "qb/QbTasks.h"

namespace qbtest {

// What a handler sees of one call. The I/O driver fills in task and context alone, so caller stays
// null there, and a handler used for both kinds of callee must test it first.
struct CallInfo {
  ITaskCycleInfo* task;
  void* context;
  ICyclicCaller* caller = nullptr;  // cycle calls only
};

class FnIoDriver final : public ICyclicIoDriver {
 public:
  std::function<void(const CallInfo&)> onInput;
  std::function<void(const CallInfo&)> onOutput;
  // Starts at 1 for the test's own reference. Release deletes nothing at 0, so the object can be a
  // local or a member and the count can still be read afterwards.
  std::atomic<int> refs{1};

  uint32_t AddRef() override { return uint32_t(++refs); }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return uint32_t(--refs); }
  QbResult InputCycle(ITaskCycleInfo* task, uint64_t, uint64_t, void* context) override {
    // An unset handler is skipped: calling an empty std::function throws std::bad_function_call.
    if (onInput) onInput({task, context});
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo* task, uint64_t, uint64_t, void* context) override {
    if (onOutput) onOutput({task, context});
    return QB_OK;
  }
};

class FnCyclic final : public ICyclic {
 public:
  std::function<void(const CallInfo&)> onCycle;
  std::atomic<int> refs{1};

  uint32_t AddRef() override { return uint32_t(++refs); }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return uint32_t(--refs); }
  QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) override {
    if (onCycle) onCycle({task, context, caller});
    return QB_OK;
  }
};

inline uint32_t TaskIdOf(ITaskCycleInfo* task) {
  uint32_t id = 0;
  task->GetTaskObjectId(&id);
  return id;
}

inline int64_t StampOf(ITaskCycleInfo* task) {
  int64_t stamp = 0;
  task->GetTimeStamp(&stamp);
  return stamp;
}

using namespace qbstandin;

// The caller gives the reference back with Release, as ~TwoBarrierRun does.
inline ITaskBarrierService* BarrierServiceOf(Runtime& runtime) {
  void* out = nullptr;
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_ITaskBarrierService, &out),
            QB_OK);
  return static_cast<ITaskBarrierService*>(out);
}

// Every task of the harness runs one driver that passes barrier 1 in its
// input call and barrier 2 in its output call.
struct TwoBarrierRun {
  TwoBarrierRun(Runtime& runtime, Harness& harness) : harness(harness) {
    service = BarrierServiceOf(runtime);
    EXPECT_EQ(service->Register(&barrier1, harness.TaskCount(), 1), QB_OK);
    EXPECT_EQ(service->Register(&barrier2, harness.TaskCount(), 1), QB_OK);
    for (uint32_t i = 0; i < harness.TaskCount(); ++i) {
      uint32_t value = 0;
      harness.Task(i).GetBarrierValue(&value);
      EXPECT_EQ(service->AddTask(barrier1, value), QB_OK);
      EXPECT_EQ(service->AddTask(barrier2, value), QB_OK);
    }
    // The tasks share this one driver, so results are or-ed atomically: a bit returned by one Wait
    // stays set whatever later ones return. The handlers capture this, so the run must stay where
    // it was built.
    driver.onInput = [this](auto&) { results[0].fetch_or(uint32_t(service->Wait(barrier1, 0))); };
    driver.onOutput = [this](auto&) { results[1].fetch_or(uint32_t(service->Wait(barrier2, 0))); };
  }
  // The vector gets its full size first, because each call takes the address of its own element.
  // The destructor goes by that size, so a run that was not registered removes nothing.
  void Register() {
    cookies.resize(harness.TaskCount());
    for (uint32_t i = 0; i < harness.TaskCount(); ++i)
      EXPECT_EQ(harness.Task(i).AddIoDriver(&driver, nullptr, 210, &cookies[i]), QB_OK);
  }
  ~TwoBarrierRun() {
    // Drivers are removed before the service is released, since their handlers call it, and before
    // the driver member is destroyed.
    for (uint32_t i = 0; i < cookies.size(); ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
    service->Release();
  }

  Harness& harness;
  ITaskBarrierService* service = nullptr;
  uint64_t barrier1 = 0, barrier2 = 0;
  FnIoDriver driver;
  std::vector<uint64_t> cookies;
  std::atomic<uint32_t> results[2] = {};
};

}  // namespace qbtest
