// The real-time system object 0x02000000 of the stand-in: time stamps in
// the tasks' clock, the short wait, the lock hooks and the task barrier
// service. The exception-report interface is not offered.
#pragma once

#include <atomic>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"
#include "server/Barrier.h"
#include "server/RefCounted.h"
#include "server/RuntimeObjectBase.h"
#include "server/Task.h"

namespace qbstandin {

// The tasks' clock when it is not the machine's: the harness's virtual clock.
class TaskClock {
 public:
  virtual int64_t Now() = 0;                 // 100-ns ticks
  virtual void Advance(uint32_t ticks) = 0;  // what a short wait does to it

 protected:
  ~TaskClock() = default;
};

class RealtimeSystem final : public RuntimeObjectBase, public IRealtimeSystem {
 public:
  explicit RealtimeSystem(const TaskTable& tasks);

  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  // IRealtimeSystem
  QbResult QueryRuntimeFlag(uint32_t* value) override;
  QbResult GetSystemTime(uint64_t* ticks) override;
  QbResult GetCount(uint64_t* count) override;
  QbResult GetTimeStamp(int64_t* ticks) override;
  QbResult ShortWait(uint32_t ticks) override;
#define QB_RESERVED(n) QbResult Reserved##n() override { return QB_E_NOTIMPL; }
  QB_RESERVED(8) QB_RESERVED(9) QB_RESERVED(10) QB_RESERVED(11) QB_RESERVED(12) QB_RESERVED(13)
  QB_RESERVED(14) QB_RESERVED(15) QB_RESERVED(16) QB_RESERVED(17) QB_RESERVED(18) QB_RESERVED(19)
#undef QB_RESERVED
  QbResult IsRealtimeContext(uint32_t* inRealtime) override;

  // --- stand-in side -----------------------------------------------------------
  // Hand out counting lock hooks instead of null ones.
  void SetCountingLockHooks(bool on) { countingHooks_ = on; }
  static uint64_t LockHookAcquires();
  static uint64_t LockHookReleases();
  // Null: the machine's clock (through QbOsSys), and a short wait spins.
  void SetClock(TaskClock* clock) { clock_.store(clock, std::memory_order_release); }
  // The u64 count: cycles started by whoever drives the tasks.
  void SetCount(uint64_t count) { count_.store(count, std::memory_order_release); }
  BarrierService& Barriers() { return barriers_; }
  uint32_t runtimeFlag = 0;
  RefCount refs;

 private:
  struct LockProvider final : Facet<RealtimeSystem, IRealtimeLockProvider> {
    using Facet::Facet;
#define QB_RESERVED(n) QbResult Reserved##n() override { return QB_E_NOTIMPL; }
    QB_RESERVED(3) QB_RESERVED(4) QB_RESERVED(5) QB_RESERVED(6) QB_RESERVED(7) QB_RESERVED(8)
    QB_RESERVED(9) QB_RESERVED(10) QB_RESERVED(11) QB_RESERVED(12) QB_RESERVED(13)
    QB_RESERVED(14) QB_RESERVED(15) QB_RESERVED(16)
#undef QB_RESERVED
    QbResult GetLockHooks(QbLockHookAcquire* acquire, QbLockHookRelease* release) override;
  } lockProvider_{this};
  struct Extension final : Facet<RealtimeSystem, IRealtimeSystemExt> {
    using Facet::Facet;
    QbResult GetVersion(uint32_t* version) override;
  } extension_{this};
  bool countingHooks_ = false;
  std::atomic<TaskClock*> clock_{nullptr};
  std::atomic<uint64_t> count_{0};
  BarrierService barriers_;
};

}  // namespace qbstandin
