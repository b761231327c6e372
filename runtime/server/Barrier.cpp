#include "server/Barrier.h"

#include <sched.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "server/TextAppend.h"

namespace qbstandin {

namespace {

int64_t MonotonicNs() { return MonotonicClockNs(); }

constexpr uint64_t kSlotBits = 8;

uint32_t BitCount(uint32_t mask) { return uint32_t(__builtin_popcount(mask)); }

const char* KindText(BarrierFaultKind kind) {
  switch (kind) {
    case BarrierFaultKind::NotATask: return "wait outside any task";
    case BarrierFaultKind::NotParticipant: return "wait by a task that is not a participant";
    case BarrierFaultKind::PhaseShift: return "phase shift";
    case BarrierFaultKind::Timeout: return "wait timed out";
  }
  return "?";
}

}  // namespace

// Held for a few loads and stores; a wait never sleeps under it.
class BarrierService::SlotGuard {
 public:
  explicit SlotGuard(Slot& slot) : slot_(slot) {
    while (slot_.guard.exchange(true, std::memory_order_acquire)) CpuPause();
  }
  ~SlotGuard() { slot_.guard.store(false, std::memory_order_release); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  Slot& slot_;
};

BarrierService::BarrierService(IBaseInterface& owner, const TaskTable& tasks)
    : owner_(owner), tasks_(tasks) {}

bool BarrierService::IsParticipant(const Slot& s, const TaskObject& task, uint64_t cycle) {
  const uint32_t value = task.BarrierValue();
  // A removal marks the task leaving before it takes it from the
  // participants (both released): whoever sees it gone sees it leaving.
  if (s.participants.load(std::memory_order_acquire) & value) return true;
  return (s.leaving.load(std::memory_order_acquire) & value) &&
         s.leaveCycle[task.Index()].load(std::memory_order_relaxed) >= cycle;
}

// The participants, and the removed tasks whose last cycle has not ended
// before this one.
uint32_t BarrierService::ExpectedIn(const Slot& s, uint64_t cycle) {
  uint32_t expected = s.participants.load(std::memory_order_acquire);
  for (uint32_t leaving = s.leaving.load(std::memory_order_acquire); leaving != 0; leaving &= leaving - 1) {
    const uint32_t i = uint32_t(__builtin_ctz(leaving));
    if (s.leaveCycle[i].load(std::memory_order_relaxed) >= cycle) expected |= 1u << i;
  }
  return expected;
}

// The released key is stored before the compare-exchange that publishes
// the completion (release); a waiter reads it after it saw the generation
// move on (acquire). A failed exchange means an arrival or a removal changed
// the word: it is looked at again, until it is complete or moved on.
bool BarrierService::CompleteIfAllArrived(Slot& s, uint64_t word, uint64_t cycle, uint64_t releasedKey) {
  const uint32_t generation = GenerationOf(word);
  for (;;) {
    const uint32_t arrived = uint32_t(word);
    if (arrived == 0) return false;
    const uint32_t expected = ExpectedIn(s, cycle);
    if ((arrived & expected) != expected) return false;
    s.releasedKey.store(releasedKey, std::memory_order_relaxed);
    const uint64_t next = uint64_t(generation + 1) << 32;
    if (s.arrivals.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire))
      return true;
    if (GenerationOf(word) != generation) return false;
  }
}

uint32_t BarrierService::SlotOf(uint64_t cookie) const {
  const uint64_t low = cookie & ((1u << kSlotBits) - 1);
  if (low == 0 || low > kMaxBarriers) return kNoBarrier;
  const uint32_t slot = uint32_t(low - 1);
  return slots_[slot].cookie.load(std::memory_order_acquire) == cookie ? slot : kNoBarrier;
}

QbResult BarrierService::Register(uint64_t* cookie, uint32_t count, uint32_t flags) {
  if (!cookie) return QB_E_POINTER;
  if (count == 0 || count > kMaxTasks) return QB_DEV_INVALIDVALUE;
  std::lock_guard<std::mutex> lock(configMutex_);
  for (uint32_t i = 0; i < kMaxBarriers; ++i) {
    Slot& s = slots_[i];
    if (s.cookie.load(std::memory_order_relaxed) != 0) continue;
    s.count.store(count, std::memory_order_relaxed);
    s.flags.store(flags, std::memory_order_relaxed);
    {
      SlotGuard guard(s);
      s.participants.store(0, std::memory_order_relaxed);
      s.leaving.store(0, std::memory_order_relaxed);
      s.arrivals.store(0, std::memory_order_relaxed);
    }
    const uint64_t value = (nextSerial_++ << kSlotBits) | (i + 1);
    s.cookie.store(value, std::memory_order_release);
    *cookie = value;
    return QB_OK;
  }
  return QB_DEV_NOMEMORY;
}

bool BarrierService::WaitForCycles(uint32_t barrierValues) const {
  bool ended = true;
  for (uint32_t i = 0; i < tasks_.Count(); ++i) {
    const TaskObject* task = tasks_.At(i);
    if ((task->BarrierValue() & barrierValues) &&
        !task->WaitForRunningCycle(std::chrono::milliseconds(cycleEndTimeoutMs_.load(std::memory_order_relaxed))))
      ended = false;
  }
  return ended;
}

QbResult BarrierService::Unregister(uint64_t cookie) {
  std::lock_guard<std::mutex> lock(configMutex_);
  const uint32_t slot = SlotOf(cookie);
  if (slot == kNoBarrier) return QB_DEV_INVALIDVALUE;
  Slot& s = slots_[slot];
  if (!WaitForCycles(s.participants.load(std::memory_order_acquire) | s.leaving.load(std::memory_order_acquire)))
    return QB_DEV_BUSY;
  SlotGuard guard(s);
  s.participants.store(0, std::memory_order_relaxed);
  s.leaving.store(0, std::memory_order_relaxed);
  s.arrivals.store(s.arrivals.load(std::memory_order_relaxed) & ~uint64_t(0xFFFFFFFF), std::memory_order_relaxed);
  s.cookie.store(0, std::memory_order_release);
  return QB_OK;
}

QbResult BarrierService::AddTask(uint64_t cookie, uint32_t barrierValue) {
  std::lock_guard<std::mutex> lock(configMutex_);
  const uint32_t slot = SlotOf(cookie);
  if (slot == kNoBarrier || barrierValue == 0) return QB_DEV_INVALIDVALUE;
  for (uint32_t bit = 0; bit < 32; ++bit)
    if ((barrierValue >> bit & 1u) && !tasks_.ByBarrierValue(1u << bit)) return QB_DEV_INVALIDVALUE;
  Slot& s = slots_[slot];
  SlotGuard guard(s);
  const uint32_t before = s.participants.load(std::memory_order_relaxed);
  s.participants.store(before | barrierValue, std::memory_order_release);
  s.leaving.store(s.leaving.load(std::memory_order_relaxed) & ~barrierValue, std::memory_order_release);
  return (before & barrierValue) == barrierValue ? QB_S_IGNORED : QB_OK;
}

// A task in a cycle keeps its membership for that cycle: it is marked as
// leaving after it, and the removal then waits for the cycle's end. A task
// between cycles leaves at once; its next cycle is no participant.
QbResult BarrierService::RemoveTask(uint64_t cookie, uint32_t barrierValue) {
  std::lock_guard<std::mutex> lock(configMutex_);
  const uint32_t slot = SlotOf(cookie);
  if (slot == kNoBarrier || barrierValue == 0) return QB_DEV_INVALIDVALUE;
  Slot& s = slots_[slot];
  if ((s.participants.load(std::memory_order_acquire) & barrierValue) != barrierValue)
    return QB_DEV_INVALIDVALUE;
  for (uint32_t bit = 0; bit < kMaxTasks; ++bit) {
    const uint32_t value = 1u << bit;
    if (!(barrierValue & value)) continue;
    const TaskObject* task = tasks_.ByBarrierValue(value);
    const uint64_t lastCycle = task ? task->PhaseCycle() : 0;
    bool released = false;
    uint64_t generation = 0;
    {
      SlotGuard guard(s);
      if (task) {
        s.leaveCycle[task->Index()].store(lastCycle, std::memory_order_relaxed);
        s.leaving.store(s.leaving.load(std::memory_order_relaxed) | value, std::memory_order_release);
      }
      s.participants.store(s.participants.load(std::memory_order_relaxed) & ~value, std::memory_order_release);
      // The arrivals so far may now be all that is expected; an arrival at
      // the same moment tries the same, and one of the two completes. The
      // generation's phase is that of a task arrived in it (each stores
      // its key before it arrives; should it have moved on to a later
      // wait, the generation has completed and the exchange fails).
      const uint64_t word = s.arrivals.load(std::memory_order_acquire);
      const uint32_t arrived = uint32_t(word);
      const TaskObject* first = arrived != 0 ? tasks_.At(uint32_t(__builtin_ctz(arrived))) : nullptr;
      const uint64_t key = first ? first->ArrivalKey() : 0;
      generation = GenerationOf(word);
      released = first && CompleteIfAllArrived(s, word, key >> 32, key);
    }
    if (released) WakeWaiters(s);
    if (released && policy_) policy_->OnReleased(slot, generation);
  }
  return WaitForCycles(barrierValue) ? QB_OK : QB_DEV_BUSY;
}

QbResult BarrierService::WaitSecond(uint64_t cookie, uint32_t context) {
  return Wait(cookie, context);
}

QbResult BarrierService::Wait(uint64_t cookie, uint32_t) {
  const uint32_t b = SlotOf(cookie);
  if (b == kNoBarrier) return QB_DEV_INVALIDVALUE;
  Slot& s = slots_[b];
  TaskObject* task = TaskObject::Current();
  if (!task) {
    RecordFault({BarrierFaultKind::NotATask, b, GenerationOf(s.arrivals.load(std::memory_order_relaxed)), -1, 0, 0});
    return QB_DEV_INVALIDSTATE;
  }
  // Membership changes between a task's cycles, never while it waits in
  // one, so the masks read without the guard are the ones of this cycle.
  if (!IsParticipant(s, *task, task->PhaseCycle())) {
    RecordFault({BarrierFaultKind::NotParticipant, b, GenerationOf(s.arrivals.load(std::memory_order_relaxed)),
                 int32_t(task->Index()), 0, 0});
    return QB_DEV_INVALIDSTATE;
  }
  if (aborted_.load(std::memory_order_relaxed)) return QB_E_FAIL;

  const uint64_t key = task->CountWait(b);
  if (observer_) observer_->AtBarrierArrival(*task, cookie, GenerationOf(s.arrivals.load(std::memory_order_acquire)));
  task->SetArrivalKey(key);  // released by the arrival
  // Read before the arrival: the completion of the generation arrived in
  // changes it after the arrival, so a wait that finds it unchanged has not
  // missed that completion.
  const uint32_t seen = s.released.Load();
  // The arrival: one fetch-add of the task's value, which adds its bit
  // since an arrival that ended in a completed generation no longer
  // stands. After a failed wait it may still stand: then a fetch-or. The
  // generation arrived in is the word's, so an arrival just after a
  // completion counts in the next generation.
  const uint32_t value = task->BarrierValue();
  const uint64_t before = task->ArrivalMayStand(b) ? s.arrivals.fetch_or(value, std::memory_order_acq_rel)
                                                    : s.arrivals.fetch_add(value, std::memory_order_acq_rel);
  const uint32_t generation = GenerationOf(before);
  task->SetWaiting(b + 1, generation);
  const bool completes = CompleteIfAllArrived(s, before | value, key >> 32, key);
  if (completes) WakeWaiters(s);
  QbResult r = QB_OK;
  if (policy_)
    r = policy_->OnArrival(*task, b, generation, completes);
  else if (!completes)
    r = Spin(s, generation, seen, b, *task);
  if (r == QB_OK && !completes) {
    const uint64_t releasedKey = s.releasedKey.load(std::memory_order_relaxed);
    if (releasedKey != key)
      RecordFault({BarrierFaultKind::PhaseShift, b, generation, int32_t(task->Index()), key, releasedKey});
  }
  task->SetArrivalMayStand(b, r != QB_OK);
  task->SetWaiting(0, 0);
  return r;
}

// The released word changes after the completion (or for another
// completion, or an abort): then the arrivals word tells. The word is read
// before the arrivals, so a completion after that read changes it again.
QbResult BarrierService::Spin(Slot& s, uint32_t generation, uint32_t seen, uint32_t barrier, TaskObject& task) {
  if (blocking_.load(std::memory_order_relaxed)) return Block(s, generation, seen, barrier, task);
  uint64_t spins = 0;
  int64_t deadline = 0;
  for (;;) {
    while (s.released.Load() == seen) {
      CpuPause();
      if ((++spins & 0xFF) != 0) continue;
      if (aborted_.load(std::memory_order_relaxed)) return QB_E_FAIL;
      if ((spins & 0xFFF) != 0) continue;
      const int64_t now = MonotonicNs();
      if (deadline == 0) {
        deadline = now + waitTimeoutNs_.load(std::memory_order_relaxed);
      } else if (now > deadline) {
        OnTimeout(barrier, generation, task);
        return QB_E_FAIL;
      }
      // Far beyond any normal pass (more CPUs busy than there are): let the
      // others run. A yield does not sleep.
      if (spins > (1u << 16)) sched_yield();
    }
    seen = s.released.Load();
    if (GenerationOf(s.arrivals.load(std::memory_order_acquire)) != generation) return QB_OK;
    if (aborted_.load(std::memory_order_acquire)) return QB_E_FAIL;
  }
}

QbResult BarrierService::Block(Slot& s, uint32_t generation, uint32_t seen, uint32_t barrier, TaskObject& task) {
  const int64_t deadline = MonotonicNs() + waitTimeoutNs_.load(std::memory_order_relaxed);
  for (;;) {
    s.released.WaitWhile(seen, WaitWord::kSpinNs, deadline);
    seen = s.released.Load();
    if (GenerationOf(s.arrivals.load(std::memory_order_acquire)) != generation) return QB_OK;
    if (aborted_.load(std::memory_order_acquire)) return QB_E_FAIL;
    if (MonotonicNs() > deadline) {
      OnTimeout(barrier, generation, task);
      return QB_E_FAIL;
    }
  }
}

void BarrierService::Abort() {
  aborted_.store(true, std::memory_order_release);
  for (Slot& s : slots_) s.released.Increment();  // sleeping waiters look at the flag
}

void BarrierService::OnTimeout(uint32_t barrier, uint64_t generation, TaskObject& task) {
  if (!timingOut_.exchange(true, std::memory_order_acq_rel)) {
    std::string dump = Dump();  // before the break, so the waiters still show
    {
      std::lock_guard<std::mutex> lock(faultMutex_);
      timeoutDump_ = std::move(dump);
    }
    Abort();
  }
  RecordFault({BarrierFaultKind::Timeout, barrier, generation, int32_t(task.Index()), 0, 0});
}

void BarrierService::Reset() {
  for (Slot& s : slots_) {
    SlotGuard guard(s);
    s.arrivals.store(s.arrivals.load(std::memory_order_relaxed) & ~uint64_t(0xFFFFFFFF), std::memory_order_relaxed);
    s.leaving.store(0, std::memory_order_relaxed);
  }
  timingOut_.store(false, std::memory_order_relaxed);
  aborted_.store(false, std::memory_order_release);
}

void BarrierService::RecordFault(const BarrierFault& fault) {
  std::lock_guard<std::mutex> lock(faultMutex_);
  const uint64_t n = faultCount_.load(std::memory_order_relaxed);
  if (n < kMaxFaults) faults_[n] = fault;
  faultCount_.store(n + 1, std::memory_order_release);
}

std::vector<BarrierFault> BarrierService::Faults() const {
  std::lock_guard<std::mutex> lock(faultMutex_);
  const uint64_t n = faultCount_.load(std::memory_order_relaxed);
  return std::vector<BarrierFault>(faults_, faults_ + (n < kMaxFaults ? n : kMaxFaults));
}

std::string BarrierService::TimeoutDump() const {
  std::lock_guard<std::mutex> lock(faultMutex_);
  return timeoutDump_;
}

bool BarrierService::State(uint32_t slot, BarrierState* state) const {
  if (slot >= kMaxBarriers || !state) return false;
  const Slot& s = slots_[slot];
  const uint64_t cookie = s.cookie.load(std::memory_order_acquire);
  if (cookie == 0) return false;
  *state = BarrierState{cookie,
                        s.count.load(std::memory_order_relaxed),
                        s.flags.load(std::memory_order_relaxed),
                        s.participants.load(std::memory_order_relaxed),
                        GenerationOf(s.arrivals.load(std::memory_order_acquire)),
                        BitCount(uint32_t(s.arrivals.load(std::memory_order_relaxed))),
                        s.leaving.load(std::memory_order_relaxed)};
  return true;
}

uint64_t BarrierService::Generation(uint32_t slot) const {
  return slot < kMaxBarriers ? GenerationOf(slots_[slot].arrivals.load(std::memory_order_acquire)) : 0;
}

std::string BarrierService::TaskLabel(int32_t index) const {
  const TaskObject* task = index >= 0 ? tasks_.At(uint32_t(index)) : nullptr;
  if (!task) return "no task";
  std::string label;
  AppendF(label, "task \"%s\" (0x%08X)", task->Name().c_str(), task->ObjectId());
  return label;
}

std::string BarrierService::FaultText(const BarrierFault& f) const {
  std::string text;
  AppendF(text, "%s at barrier %u generation %llu: %s", KindText(f.kind), f.barrier + 1,
          static_cast<unsigned long long>(f.generation), TaskLabel(f.task).c_str());
  if (f.kind == BarrierFaultKind::PhaseShift)
    AppendF(text, " in cycle %llu at wait %u, released by a task in cycle %llu at wait %u",
            static_cast<unsigned long long>(f.key >> 32), uint32_t(f.key),
            static_cast<unsigned long long>(f.releasedKey >> 32), uint32_t(f.releasedKey));
  return text;
}

std::string BarrierService::Dump() const {
  std::string out = "barriers:\n";
  for (uint32_t b = 0; b < kMaxBarriers; ++b) {
    BarrierState st{};
    if (!State(b, &st)) continue;
    AppendF(out, "  barrier %u (cookie 0x%llX): count %u, participants 0x%X, generation %llu, %u arrived",
            b + 1, static_cast<unsigned long long>(st.cookie), st.count, st.participants,
            static_cast<unsigned long long>(st.generations), st.arrived);
    if (st.leaving != 0) AppendF(out, ", leaving 0x%X", st.leaving);
    out += "\n";
  }
  out += "tasks:\n";
  for (uint32_t i = 0; i < tasks_.Count(); ++i) {
    const TaskObject* task = tasks_.At(i);
    AppendF(out, "  %s cycle %llu: ", TaskLabel(int32_t(i)).c_str(),
            static_cast<unsigned long long>(task->Cycles()));
    const uint32_t at = task->WaitingAt();
    if (at != 0)
      AppendF(out, "waits at barrier %u in generation %llu", at,
              static_cast<unsigned long long>(task->WaitingGeneration()));
    else
      out += task->InCycle() ? "runs, not at a barrier" : "not in a cycle";
    for (uint32_t b = 0; b < kMaxBarriers; ++b) {
      const BarrierWaitCounts& c = task->WaitCounts(b);
      const uint64_t total = c.total.load(std::memory_order_relaxed);
      if (total == 0) continue;
      AppendF(out, "; barrier %u: %llu waits, %u in this cycle", b + 1,
              static_cast<unsigned long long>(total), c.thisCycle.load(std::memory_order_relaxed));
    }
    out += "\n";
  }
  const std::vector<BarrierFault> faults = Faults();
  if (!faults.empty()) {
    AppendF(out, "faults (%llu):\n", static_cast<unsigned long long>(FaultCount()));
    for (const BarrierFault& f : faults) out += "  " + FaultText(f) + "\n";
  }
  return out;
}

}  // namespace qbstandin
