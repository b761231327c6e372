// The stand-in's task objects: one per task id, with the task's values, its
// cyclic callers and the bookkeeping the barrier service needs about it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"
#include "server/RefCounted.h"
#include "server/RuntimeObjectBase.h"
#include "server/TaskSymbolRegistry.h"

namespace qbstandin {

inline constexpr uint32_t kMaxTasks = 32;          // barrier values are one-bit masks
inline constexpr uint32_t kMaxBarriers = 16;
inline constexpr uint32_t kMaxRegistrations = 64;  // per caller kind and task

class TaskObject;

// A cycle time in the ticks of the tasks' clock; never 0, so a grid of
// cycle stamps always moves on.
constexpr uint32_t CycleTicks(uint32_t cycleTimeNs) {
  return cycleTimeNs >= 100 ? cycleTimeNs / 100 : 1;
}

// Watches a cycle from the inside: the harness logs and runs its hooks here.
// Called on the thread that runs the task's cycle.
class CycleObserver {
 public:
  virtual void BeforeInput(TaskObject& task, uint32_t sortValue, void* context) = 0;
  virtual void AtBarrierArrival(TaskObject& task, uint64_t cookie, uint64_t generation) = 0;

 protected:
  ~CycleObserver() = default;
};

// What one task has done at one barrier. Written only by the task's own
// thread; read by anyone (dumps, statistics).
struct BarrierWaitCounts {
  std::atomic<uint64_t> total{0};
  std::atomic<uint32_t> thisCycle{0};
  std::atomic<uint32_t> lastCycle{0};  // waits in the task's previous cycle
};

struct TaskSettings {
  uint32_t objectId = 0;
  std::string name;
  uint32_t cycleTimeNs = 250000;
  uint32_t cpuId = 0;
  uint32_t priority = 0;
};

class TaskObject final : public RuntimeObjectBase,
                         public ITaskObject,
                         public ITaskCycleInfo,
                         public ICyclicIoCaller,
                         public ICyclicCaller {
 public:
  TaskObject(const TaskSettings& settings, uint32_t index);
  ~TaskObject();
  TaskObject(const TaskObject&) = delete;
  TaskObject& operator=(const TaskObject&) = delete;

  // IBaseInterface (shared by every interface of the task)
  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }


  // ITaskObject (GetCycleTime, GetCycleCount and GetCpuId serve ITaskCycleInfo too)
  QbResult GetValueA(uint64_t* value) override;
  QbResult GetCycleTime(uint32_t* nanoseconds) override;
  QbResult GetValueC(uint32_t* value) override;
  QbResult GetValueB(uint64_t* value) override;
  QbResult GetPriority(uint32_t* value) override;
  QbResult GetCycleCount(uint64_t* value) override;
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult Reserved10() override { return QB_E_NOTIMPL; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }
  QbResult GetBarrierValue(uint32_t* value) override;
  QbResult GetTimeStamp32(uint32_t* value) override;
  QbResult Reserved14() override { return QB_E_NOTIMPL; }
  QbResult GetCpuId(uint32_t* cpu) override;

  // ITaskCycleInfo
  QbResult GetTaskObjectId(uint32_t* objectId) override;
  QbResult GetTimeStamp(int64_t* ticks) override;
  QbResult GetCycleTimeTicks(uint32_t* ticks) override;

  // ICyclicIoCaller and ICyclicCaller: the caller holds a reference to each
  // registered interface until it is removed. Adding or removing from inside
  // this task's own cycle is refused; from elsewhere it waits for a running
  // cycle to end, so a removed callee is never called again once the call
  // returns. A cycle the driver has released (MarkCycleDue) but the task has
  // not begun counts as running: the change waits for it to begin with the
  // old registrations and to end, as on a real system, where a released
  // cycle is already under way.
  QbResult AddIoDriver(ICyclicIoDriver* driver, void* context, uint32_t sortValue,
                       uint64_t* cookie) override;
  QbResult RemoveIoDriver(uint64_t cookie) override;
  QbResult AddModule(ICyclic* module, void* context, uint32_t sortValue, uint64_t* cookie) override;
  QbResult RemoveModule(uint64_t cookie) override;

  // --- stand-in side -----------------------------------------------------------
  // Runs one cycle on the calling thread: every input call in ascending sort
  // value, every cycle call in ascending sort value, every output call in
  // descending sort value. The phase cycle is the driver's count of the
  // cycle, the same for every task that runs alongside: barrier phases are
  // compared on it.
  void RunCycle(int64_t timeStamp, CycleObserver* observer, uint64_t phaseCycle);

  // The task whose cycle (or bound context) runs on the calling thread.
  static TaskObject* Current();
  // Makes the calling thread count as this task outside RunCycle (for
  // programs that drive barriers themselves).
  void BindToThread();
  static void UnbindThread();

  // The driver releases a cycle of this task: until RunCycle begins it, it
  // counts as running.
  void MarkCycleDue() { cycleDue_.store(true, std::memory_order_seq_cst); }
  bool IsCycleDue() const { return cycleDue_.load(std::memory_order_seq_cst); }
  // Waits until a cycle that is running or released now has ended; false on
  // timeout. Answers true at once when called from this task's own thread.
  bool WaitForRunningCycle(std::chrono::milliseconds timeout) const;
  bool InCycle() const { return (cycleSeq_.load(std::memory_order_seq_cst) & 1u) != 0; }
  // The phase cycle of the running cycle, or of the last one between cycles
  // (or of the one about to begin).
  uint64_t PhaseCycle() const;

  // The task's ADS interface: QueryInterface forwards its id there. Set it
  // in the configuration context; null (the default) offers none.
  void SetAdsInterface(IBaseInterface* ads) { ads_.store(ads, std::memory_order_release); }
  // The task's registry of ADS symbol blocks (ITaskSymbolRegistry).
  TaskSymbolRegistry& SymbolRegistry() { return symbolRegistry_; }
  const TaskSymbolRegistry& SymbolRegistry() const { return symbolRegistry_; }

  uint32_t ObjectId() const { return settings_.objectId; }
  const std::string& Name() const { return settings_.name; }
  uint32_t Index() const { return index_; }
  uint32_t BarrierValue() const { return 1u << index_; }
  uint64_t Cycles() const { return cycleCount_.load(std::memory_order_acquire); }
  int64_t CurrentTimeStamp() const { return timeStamp_.load(std::memory_order_acquire); }
  uint32_t IoDriverCount() const;
  uint32_t ModuleCount() const;
  void SetRemoveTimeout(std::chrono::milliseconds timeout) { removeTimeout_ = timeout; }

  // Barrier bookkeeping of this task (owner thread writes).
  BarrierWaitCounts& WaitCounts(uint32_t barrierIndex) { return waitCounts_[barrierIndex]; }
  const BarrierWaitCounts& WaitCounts(uint32_t barrierIndex) const { return waitCounts_[barrierIndex]; }
  // Counts one wait at the barrier and answers its phase key: the phase
  // cycle and the wait's ordinal at that barrier within the cycle. Tasks that
  // meet in one barrier generation must bring equal keys.
  uint64_t CountWait(uint32_t barrierIndex);
  // Where the task waits now, for dumps: barrier index + 1 (0: nowhere) and generation.
  void SetWaiting(uint32_t barrierSlot, uint64_t generation) {
    waitingGeneration_.store(generation, std::memory_order_relaxed);
    waitingAt_.store(barrierSlot, std::memory_order_release);
  }
  uint32_t WaitingAt() const { return waitingAt_.load(std::memory_order_acquire); }
  uint64_t WaitingGeneration() const { return waitingGeneration_.load(std::memory_order_relaxed); }
  // The phase key of the task's latest barrier arrival, stored before the
  // arrival is counted (a removal that completes a generation takes the
  // generation's phase from one of its arrivals).
  void SetArrivalKey(uint64_t key) { arrivalKey_.store(key, std::memory_order_relaxed); }
  uint64_t ArrivalKey() const { return arrivalKey_.load(std::memory_order_relaxed); }
  // Whether the task's last wait at the barrier ended without its
  // generation completing (failed), so that its arrival may still be
  // counted there (owner thread).
  bool ArrivalMayStand(uint32_t barrierIndex) const { return arrivalMayStand_[barrierIndex]; }
  void SetArrivalMayStand(uint32_t barrierIndex, bool stands) { arrivalMayStand_[barrierIndex] = stands; }

  RefCount refs;

 private:
  struct IoEntry {
    ICyclicIoDriver* driver;
    void* context;
    uint32_t sortValue;
    uint64_t cookie;
  };
  struct ModuleEntry {
    ICyclic* module;
    void* context;
    uint32_t sortValue;
    uint64_t cookie;
  };
  // The registrations one cycle runs on. Two of them: a change is built in
  // the spare one and published, and returns only once no cycle reads the
  // old one any more.
  struct CallList {
    IoEntry io[kMaxRegistrations];
    uint32_t ioCount = 0;
    ModuleEntry modules[kMaxRegistrations];
    uint32_t moduleCount = 0;
  };

  template <typename Edit>
  QbResult ChangeCalls(Edit edit, bool* published);
  // Until a released cycle has begun; false on timeout.
  bool WaitForDueCycle(std::chrono::milliseconds timeout) const;
  void RollCycleCounts();

  const TaskSettings settings_;
  const uint32_t index_;
  std::chrono::milliseconds removeTimeout_{5000};

  alignas(64) std::atomic<uint32_t> cycleSeq_{0};  // odd while a cycle runs
  std::atomic<bool> cycleDue_{false};              // released, not yet begun
  std::atomic<CallList*> active_;
  std::atomic<IBaseInterface*> ads_{nullptr};
  TaskSymbolRegistry symbolRegistry_{*static_cast<ITaskObject*>(this)};
  std::atomic<uint64_t> cycleCount_{0};
  std::atomic<uint64_t> phaseCycle_{0};
  std::atomic<int64_t> timeStamp_{0};
  std::atomic<uint32_t> waitingAt_{0};
  std::atomic<uint64_t> waitingGeneration_{0};
  std::atomic<uint64_t> arrivalKey_{0};
  uint32_t ordinals_[kMaxBarriers] = {};  // waits per barrier in this cycle (owner thread)
  bool arrivalMayStand_[kMaxBarriers] = {};  // owner thread
  BarrierWaitCounts waitCounts_[kMaxBarriers];

  std::mutex changeMutex_;  // configuration context only
  uint64_t nextCookie_ = 1;
  bool spareMayBeRead_ = false;  // a change timed out waiting for a cycle
  std::unique_ptr<CallList[]> lists_;
};

// The tasks of one runtime, by index; tasks live as long as the table.
class TaskTable {
 public:
  TaskObject* Create(const TaskSettings& settings);  // null when full or the id is taken
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }
  TaskObject* At(uint32_t index) const;
  TaskObject* ById(uint32_t objectId) const;
  TaskObject* ByBarrierValue(uint32_t value) const;

 private:
  std::mutex mutex_;
  std::unique_ptr<TaskObject> tasks_[kMaxTasks];
  std::atomic<uint32_t> count_{0};
};

}  // namespace qbstandin
