// The task barrier service of the real-time system object.
//
// A generation of a barrier is complete when every participant has arrived;
// the count a barrier is registered with is kept, not used. A wait spins: a
// kernel wait would cost many times the few hundred nanoseconds that a
// barrier pass takes between tasks on separate CPUs. With blocking waits set
// (the harness's lock-step mode, where there may be more tasks than cores)
// a wait spins briefly and then sleeps until the generation completes. Every wait is counted
// per task and barrier (in total and per cycle). A wait by a thread that
// runs no task, or by a task that is not a participant, is refused and
// recorded; so is a phase shift, that is two tasks meeting in one barrier
// generation while they are in different cycles or at different waits of
// the cycle. Cycles are the harness's cycles, which every task of a run
// shares, so tasks reused from an earlier run meet the others in phase.
//
// Membership changes between a task's cycles: a task removed while its
// cycle runs (or is about to wait in it) stays a participant until that
// cycle has ended, also when the removal gives up waiting for the end; a
// removal that leaves every remaining participant arrived completes the
// generation. A wait that is not released within the wait timeout records a
// dump of who waits where and breaks the service, so that every waiter
// returns instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbTasks.h"
#include "server/Task.h"
#include "server/WaitWord.h"

namespace qbstandin {

enum class BarrierFaultKind : uint32_t {
  NotATask,        // the waiting thread runs no task
  NotParticipant,  // the task was not added to the barrier
  PhaseShift,      // tasks of different phases met in one generation
  Timeout,         // a waiter was not released in time
};

struct BarrierFault {
  BarrierFaultKind kind;
  uint32_t barrier;     // barrier slot
  uint64_t generation;
  int32_t task;         // task index, -1 for none
  uint64_t key;         // the task's phase: cycle << 32 | wait ordinal in the cycle
  uint64_t releasedKey; // phase of the task that released the generation
};

// Serialised harness modes: a wait hands control to the policy instead of
// spinning. The arrival has already been counted; `completes` tells whether
// it completed generation `generation`. The answer is the wait's result.
class BarrierWaitPolicy {
 public:
  virtual QbResult OnArrival(TaskObject& task, uint32_t barrier, uint64_t generation,
                             bool completes) = 0;
  // Generation `generation` was completed by a participant's removal, not by
  // an arrival: its waiters resume. An arrival may still be on its way to
  // OnArrival; it finds the generation moved on (Generation) and does not
  // wait.
  virtual void OnReleased(uint32_t barrier, uint64_t generation) = 0;

 protected:
  ~BarrierWaitPolicy() = default;
};

struct BarrierState {
  uint64_t cookie;
  uint32_t count;
  uint32_t flags;
  uint32_t participants;  // OR of the participants' barrier values
  uint64_t generations;   // completed generations
  uint32_t arrived;       // arrivals in the current generation
  uint32_t leaving;       // removed tasks that may still wait in their running cycle
};

class BarrierService final : public ITaskBarrierService {
 public:
  BarrierService(IBaseInterface& owner, const TaskTable& tasks);
  BarrierService(const BarrierService&) = delete;
  BarrierService& operator=(const BarrierService&) = delete;

  uint32_t AddRef() override { return owner_.AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    return owner_.QueryInterface(iid, out);
  }
  uint32_t Release() override { return owner_.Release(); }

  QbResult Register(uint64_t* cookie, uint32_t count, uint32_t flags) override;
  QbResult Unregister(uint64_t cookie) override;
  QbResult Wait(uint64_t cookie, uint32_t context) override;
  QbResult WaitSecond(uint64_t cookie, uint32_t context) override;
  QbResult AddTask(uint64_t cookie, uint32_t barrierValue) override;
  QbResult RemoveTask(uint64_t cookie, uint32_t barrierValue) override;
  QbResult Further1(uint64_t, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult Further2(uint64_t, uint32_t) override { return QB_E_NOTIMPL; }

  // --- stand-in side -----------------------------------------------------------
  // Set while no task waits.
  void SetObserver(CycleObserver* observer) { observer_ = observer; }
  void SetWaitPolicy(BarrierWaitPolicy* policy) { policy_ = policy; }
  void SetBlockingWaits(bool blocking) { blocking_.store(blocking, std::memory_order_relaxed); }
  void SetWaitTimeout(std::chrono::nanoseconds timeout) {
    waitTimeoutNs_.store(timeout.count(), std::memory_order_relaxed);
  }
  // How long RemoveTask and Unregister wait for a running cycle to end.
  void SetCycleEndTimeout(std::chrono::milliseconds timeout) {
    cycleEndTimeoutMs_.store(timeout.count(), std::memory_order_relaxed);
  }
  // Breaks the service: every waiter and every later wait answers QB_E_FAIL.
  void Abort();
  bool Aborted() const { return aborted_.load(std::memory_order_acquire); }
  // Mends a broken service once no task runs: arrivals are cleared, and so
  // are the memberships that removed tasks kept for their last cycle (the
  // next run counts its cycles afresh).
  void Reset();

  static constexpr uint32_t kNoBarrier = kMaxBarriers;
  uint32_t SlotOf(uint64_t cookie) const;  // kNoBarrier when not registered
  bool State(uint32_t slot, BarrierState* state) const;
  // Completed generations of a barrier slot.
  uint64_t Generation(uint32_t slot) const;
  uint64_t FaultCount() const { return faultCount_.load(std::memory_order_acquire); }
  std::vector<BarrierFault> Faults() const;  // the first kMaxFaults
  std::string FaultText(const BarrierFault& fault) const;
  // Who waits at which barrier in which generation, and every barrier's state.
  std::string Dump() const;
  // The dump taken when the first wait timed out (empty when none did).
  std::string TimeoutDump() const;

  static constexpr uint32_t kMaxFaults = 64;

 private:
  struct alignas(64) Slot {
    // written in the configuration context, read by every wait
    std::atomic<uint64_t> cookie{0};
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> flags{0};
    // Membership changes together under the guard; an arrival reads each
    // value on its own, without the guard.
    alignas(64) std::atomic<bool> guard{false};
    std::atomic<uint32_t> participants{0};
    std::atomic<uint32_t> leaving{0};
    std::atomic<uint64_t> leaveCycle[kMaxTasks] = {};  // last cycle a leaving task is a participant in
    // The generation (high 32 bits, counting completed generations modulo
    // 2^32) and the barrier values arrived in it (low 32 bits) in one word:
    // an arrival is one fetch-add of its value (a fetch-or where the task's
    // arrival may still stand from a failed wait), a completion one
    // compare-exchange to the next generation with none arrived. Only
    // equality of generations is ever asked, so the wrap is harmless.
    alignas(64) std::atomic<uint64_t> arrivals{0};
    std::atomic<uint64_t> releasedKey{0};  // phase of the task that completed the generation
    // Changes after every completed generation (and on Abort). The waiters
    // watch it, on a line of its own, so that they do not take the
    // arrivals' line from the tasks still arriving; a change sends them to
    // look at the arrivals word.
    alignas(64) WaitWord released;
  };
  class SlotGuard;

  // Each membership value read on its own (atomics), without the guard.
  static bool IsParticipant(const Slot& slot, const TaskObject& task, uint64_t cycle);
  static uint32_t ExpectedIn(const Slot& slot, uint64_t cycle);
  // Completes generation `generation` when every task expected in it (in
  // `cycle`) has arrived, starting from the arrivals word `word`; false when
  // not all have arrived or another arrival or removal completed it first.
  static bool CompleteIfAllArrived(Slot& slot, uint64_t word, uint64_t cycle, uint64_t releasedKey);
  static uint32_t GenerationOf(uint64_t word) { return uint32_t(word >> 32); }

  // Wait until generation `generation` has completed; `seen` is the value
  // of the slot's released word read before the task arrived.
  QbResult Spin(Slot& slot, uint32_t generation, uint32_t seen, uint32_t barrier, TaskObject& task);
  QbResult Block(Slot& slot, uint32_t generation, uint32_t seen, uint32_t barrier, TaskObject& task);
  static void WakeWaiters(Slot& slot) { slot.released.Increment(); }
  void OnTimeout(uint32_t barrier, uint64_t generation, TaskObject& task);
  void RecordFault(const BarrierFault& fault);
  bool WaitForCycles(uint32_t barrierValues) const;
  std::string TaskLabel(int32_t index) const;

  IBaseInterface& owner_;
  const TaskTable& tasks_;
  CycleObserver* observer_ = nullptr;
  BarrierWaitPolicy* policy_ = nullptr;

  alignas(64) std::atomic<bool> aborted_{false};
  std::atomic<bool> blocking_{false};
  std::atomic<int64_t> waitTimeoutNs_{10'000'000'000};
  std::atomic<int64_t> cycleEndTimeoutMs_{5000};
  std::atomic<bool> timingOut_{false};

  Slot slots_[kMaxBarriers];

  std::mutex configMutex_;
  uint64_t nextSerial_ = 1;

  mutable std::mutex faultMutex_;
  std::atomic<uint64_t> faultCount_{0};
  BarrierFault faults_[kMaxFaults] = {};
  std::string timeoutDump_;
};

}  // namespace qbstandin
