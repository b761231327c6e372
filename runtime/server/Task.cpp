/*
 * Runs a task's cycle over its registered drivers and modules while other threads may change the
 * registrations. These sit in two lists: a cycle reads the active one, and a change edits a copy
 * in the spare one, swaps the active pointer and waits for a cycle that may still read the old
 * list. cycleSeq_ is odd while a cycle runs, and cycleDue_ is cleared once a cycle has picked up
 * its list; the waits poll both. A thread-local pointer to the current task keeps a cycle from
 * waiting for itself. The table at the end owns the tasks and finds them by index, id or barrier
 * value.
 */
#include "server/Task.h"

#include <sched.h>

#include <cstring>
#include <thread>

#include "qb/QbOsSys.h"

namespace qbstandin {

namespace {

thread_local TaskObject* t_currentTask = nullptr;

// Inserts behind every entry with a sort value not above the new one, so
// equal sort values keep the order in which they were added.
template <typename Entry>
void InsertSorted(Entry* entries, uint32_t& count, const Entry& entry) {
  // With sort values 10, 20, 20, a new 20 goes to index 3 without moving anything, while a new 15
  // shifts both 20s up and lands at index 1. The array needs a free slot; callers check that
  // beforehand.
  uint32_t at = count;
  while (at > 0 && entries[at - 1].sortValue > entry.sortValue) {
    entries[at] = entries[at - 1];
    --at;
  }
  entries[at] = entry;
  ++count;
}

// Hands the entry out through *removed before later ones move down over it, so the caller can
// still release its reference. Shifting keeps the sort order. Without a match nothing is changed.
template <typename Entry>
bool EraseByCookie(Entry* entries, uint32_t& count, uint64_t cookie, Entry* removed) {
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].cookie != cookie) continue;
    *removed = entries[i];
    for (uint32_t j = i + 1; j < count; ++j) entries[j - 1] = entries[j];
    --count;
    return true;
  }
  return false;
}

}  // namespace

TaskObject::TaskObject(const TaskSettings& settings, uint32_t index)
    : settings_(settings), index_(index), lists_(new CallList[2]) {
  // SetIdentity keeps only the pointer, so settings_.name must stay unchanged for as long as the
  // task lives.
  SetIdentity(settings_.objectId, settings_.name.c_str());
  active_.store(&lists_[0]);
}

// Registrations left at destruction belong to modules that did not clean up;
// their code may be gone, so they are dropped, not released.
TaskObject::~TaskObject() = default;

QbResult TaskObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer<IComponentObject>(this, out);
  if (iid == IID_ITaskObject) return Answer<ITaskObject>(this, out);
  if (iid == IID_ITaskCycleInfo) return Answer<ITaskCycleInfo>(this, out);
  if (iid == IID_ICyclicIoCaller) return Answer<ICyclicIoCaller>(this, out);
  if (iid == IID_ICyclicCaller) return Answer<ICyclicCaller>(this, out);
  if (iid == IID_ITaskSymbolRegistry) {
    symbolRegistry_.AddRef();
    *out = static_cast<ITaskSymbolRegistry*>(&symbolRegistry_);
    return QB_OK;
  }
  if (iid == IID_ITaskAds) {
    // The query goes on to the object held in ads_, which gives the answer itself; with none set,
    // the interface is not offered.
    IBaseInterface* ads = ads_.load(std::memory_order_acquire);
    if (ads) return ads->QueryInterface(iid, out);
  }
  return QB_E_NOINTERFACE;
}

QbResult TaskObject::GetValueA(uint64_t* value) { return Put(value, Cycles()); }
QbResult TaskObject::GetCycleTime(uint32_t* nanoseconds) {
  return Put(nanoseconds, settings_.cycleTimeNs);
}
QbResult TaskObject::GetValueC(uint32_t* value) { return Put(value, settings_.priority); }
QbResult TaskObject::GetValueB(uint64_t* value) {
  return Put(value, static_cast<uint64_t>(CurrentTimeStamp()));
}
QbResult TaskObject::GetPriority(uint32_t* value) { return Put(value, settings_.priority); }
QbResult TaskObject::GetCycleCount(uint64_t* value) { return Put(value, Cycles()); }
QbResult TaskObject::GetBarrierValue(uint32_t* value) { return Put(value, BarrierValue()); }
// The live clock, not the cycle's stamp: callers measure step durations with it.
QbResult TaskObject::GetTimeStamp32(uint32_t* value) {
  // The low 32 bits of a 100-ns clock wrap after about 429 seconds; unsigned subtraction of two
  // stamps still gives the right duration below that.
  return Put(value, static_cast<uint32_t>(OsQueryTickCount100Ns()));
}
QbResult TaskObject::GetCpuId(uint32_t* cpu) { return Put(cpu, settings_.cpuId); }
QbResult TaskObject::GetTaskObjectId(uint32_t* objectId) { return Put(objectId, settings_.objectId); }
QbResult TaskObject::GetTimeStamp(int64_t* ticks) { return Put(ticks, CurrentTimeStamp()); }
QbResult TaskObject::GetCycleTimeTicks(uint32_t* ticks) {
  return Put(ticks, CycleTicks(settings_.cycleTimeNs));
}

// --- registrations --------------------------------------------------------------

// Answers the edit's result, or QB_DEV_BUSY when a running cycle did not end
// in time; *published tells whether the edit took effect.
template <typename Edit>
QbResult TaskObject::ChangeCalls(Edit edit, bool* published) {
  *published = false;
  if (Current() == this) return QB_DEV_INVALIDSTATE;  // would wait for itself
  std::lock_guard<std::mutex> lock(changeMutex_);
  // An earlier change gave up waiting, so a cycle may still be reading the list that is now the
  // spare. Copying over it would alter the registrations in the middle of that cycle.
  if (spareMayBeRead_) {
    if (!WaitForRunningCycle(removeTimeout_)) return QB_DEV_BUSY;
    spareMayBeRead_ = false;
  }
  // The edit works on a full copy, so a failed one leaves the active list untouched and the spare
  // is overwritten by the next change.
  CallList* current = active_.load(std::memory_order_seq_cst);
  CallList* spare = current == &lists_[0] ? &lists_[1] : &lists_[0];
  *spare = *current;
  const QbResult r = edit(*spare);
  if (QbFailed(r)) return r;
  // A released cycle runs with the registrations it was released with.
  if (!WaitForDueCycle(removeTimeout_)) return QB_DEV_BUSY;
  // The pointer is stored before cycleSeq_ is read, while RunCycle raises cycleSeq_ before it
  // loads the pointer. So either the cycle gets the new list or the wait below sees it running;
  // weaker ordering could miss both.
  active_.store(spare, std::memory_order_seq_cst);
  *published = true;
  if (!WaitForRunningCycle(removeTimeout_)) {
    spareMayBeRead_ = true;
    return QB_DEV_BUSY;
  }
  return r;
}

QbResult TaskObject::AddIoDriver(ICyclicIoDriver* driver, void* context, uint32_t sortValue,
                                 uint64_t* cookie) {
  if (!driver || !cookie) return QB_E_POINTER;
  uint64_t assigned = 0;
  bool published = false;
  // Taken before the list is published, because a cycle may call the driver from that moment on.
  // An unpublished change gives it back below.
  driver->AddRef();
  const QbResult r = ChangeCalls(
      [&](CallList& list) {
        if (list.ioCount == kMaxRegistrations) return QB_DEV_NOMEMORY;
        // Drivers and modules draw from one counter. A change that fails to publish has still used
        // up its number, so cookies can have gaps.
        assigned = nextCookie_++;
        InsertSorted(list.io, list.ioCount, IoEntry{driver, context, sortValue, assigned});
        return QB_OK;
      },
      &published);
  if (!published) {
    driver->Release();
    return r;
  }
  *cookie = assigned;  // registered, even when the wait for a running cycle timed out
  return QB_OK;
}

// QB_DEV_BUSY: removed, but a cycle that did not end in time may still call
// the driver, so its reference is kept.
QbResult TaskObject::RemoveIoDriver(uint64_t cookie) {
  IoEntry removed{};
  bool published = false;
  const QbResult r = ChangeCalls(
      [&](CallList& list) {
        return EraseByCookie(list.io, list.ioCount, cookie, &removed) ? QB_OK : QB_DEV_INVALIDVALUE;
      },
      &published);
  if (QbFailed(r)) return r;
  // Reached only after ChangeCalls saw the running cycle end, so no call through the old list can
  // still need this reference.
  removed.driver->Release();
  return QB_OK;
}

QbResult TaskObject::AddModule(ICyclic* module, void* context, uint32_t sortValue,
                               uint64_t* cookie) {
  if (!module || !cookie) return QB_E_POINTER;
  uint64_t assigned = 0;
  bool published = false;
  module->AddRef();
  const QbResult r = ChangeCalls(
      [&](CallList& list) {
        if (list.moduleCount == kMaxRegistrations) return QB_DEV_NOMEMORY;
        assigned = nextCookie_++;
        InsertSorted(list.modules, list.moduleCount,
                     ModuleEntry{module, context, sortValue, assigned});
        return QB_OK;
      },
      &published);
  // QB_DEV_BUSY alone does not tell whether the module is on the list, so the reference follows
  // published and not the result.
  if (!published) {
    module->Release();
    return r;
  }
  *cookie = assigned;
  return QB_OK;
}

QbResult TaskObject::RemoveModule(uint64_t cookie) {
  ModuleEntry removed{};
  bool published = false;
  const QbResult r = ChangeCalls(
      [&](CallList& list) {
        return EraseByCookie(list.modules, list.moduleCount, cookie, &removed)
                   ? QB_OK
                   : QB_DEV_INVALIDVALUE;
      },
      &published);
  if (QbFailed(r)) return r;
  // Skipped on QB_DEV_BUSY, even if the module is already off the list. In that case its reference
  // stays, and a repeated call after the cycle has ended finds no such cookie and answers
  // QB_DEV_INVALIDVALUE.
  removed.module->Release();
  return QB_OK;
}

uint32_t TaskObject::IoDriverCount() const { return active_.load()->ioCount; }
uint32_t TaskObject::ModuleCount() const { return active_.load()->moduleCount; }

// --- the cycle ------------------------------------------------------------------

TaskObject* TaskObject::Current() { return t_currentTask; }
// While bound, the thread counts as this task between cycles too, so its attempts to change this
// task's registrations answer QB_DEV_INVALIDSTATE.
void TaskObject::BindToThread() { t_currentTask = this; }
void TaskObject::UnbindThread() { t_currentTask = nullptr; }

bool TaskObject::WaitForDueCycle(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The flag is tested before the deadline, so even a zero timeout succeeds when no cycle is due.
  while (cycleDue_.load(std::memory_order_seq_cst)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

bool TaskObject::WaitForRunningCycle(std::chrono::milliseconds timeout) const {
  // The task's own thread would be waiting for a cycle that cannot end before this call returns.
  if (Current() == this) return true;
  // Each of the two waits has the full timeout, so the call can take about twice as long.
  if (!WaitForDueCycle(timeout)) return false;
  const uint32_t seq = cycleSeq_.load(std::memory_order_seq_cst);
  if ((seq & 1u) == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waits for a change from the value seen, not for an even one. After 7, both 8 and 9 mean that
  // cycle has ended, while cycles in quick succession could hide the even values from a poll every
  // 20 microseconds.
  while (cycleSeq_.load(std::memory_order_seq_cst) == seq) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// Has to run before the first driver or module of a cycle, so that waits made there count for the
// new cycle and their ordinals start at 0.
void TaskObject::RollCycleCounts() {
  for (uint32_t b = 0; b < kMaxBarriers; ++b) {
    BarrierWaitCounts& c = waitCounts_[b];
    c.lastCycle.store(c.thisCycle.load(std::memory_order_relaxed), std::memory_order_relaxed);
    c.thisCycle.store(0, std::memory_order_relaxed);
    ordinals_[b] = 0;
  }
}

uint64_t TaskObject::CountWait(uint32_t barrierIndex) {
  BarrierWaitCounts& c = waitCounts_[barrierIndex];
  // A separate load and store lose no counts only while a single thread writes them; other threads
  // may read.
  c.total.store(c.total.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  c.thisCycle.store(c.thisCycle.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const uint64_t cycle = phaseCycle_.load(std::memory_order_relaxed);
  // The phase cycle fills the upper 32 bits and the ordinal the lower ones: the third wait at a
  // barrier in phase cycle 5 gives (5 << 32) | 2, or 21474836482.
  return (cycle << 32) | ordinals_[barrierIndex]++;
}

// The phase is written before the cycle is marked running, so a reader that
// sees the same even or odd sequence before and after reading it has the
// phase of the cycle running then, or of one that ended or is about to begin.
uint64_t TaskObject::PhaseCycle() const {
  for (;;) {
    const uint32_t before = cycleSeq_.load(std::memory_order_seq_cst);
    const uint64_t phase = phaseCycle_.load(std::memory_order_seq_cst);
    // A cycle that started or ended in between, such as 6 before and 7 after, discards the phase
    // and reads again.
    if (cycleSeq_.load(std::memory_order_seq_cst) == before) return phase;
  }
}

void TaskObject::RunCycle(int64_t timeStamp, CycleObserver* observer, uint64_t phaseCycle) {
  // Put back at the end, so a thread bound by BindToThread stays bound after the cycle.
  TaskObject* const previous = t_currentTask;
  t_currentTask = this;
  phaseCycle_.store(phaseCycle, std::memory_order_seq_cst);
  // Odd from here on. Were the list loaded first, a change could find no cycle running and
  // overwrite the list just picked up.
  cycleSeq_.fetch_add(1, std::memory_order_seq_cst);
  const CallList& list = *active_.load(std::memory_order_seq_cst);
  // Running now: a change that waited for the released cycle may publish.
  cycleDue_.store(false, std::memory_order_seq_cst);
  timeStamp_.store(timeStamp, std::memory_order_release);
  cycleCount_.store(cycleCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  RollCycleCounts();

  // Outputs run in the reverse order of inputs, around the modules: drivers with sort values 10
  // and 20 give input 10, input 20, the modules, output 20, output 10.
  for (uint32_t i = 0; i < list.ioCount; ++i) {
    const IoEntry& e = list.io[i];
    if (observer) observer->BeforeInput(*this, e.sortValue, e.context);
    e.driver->InputCycle(this, 0, 0, e.context);
  }
  for (uint32_t i = 0; i < list.moduleCount; ++i) {
    const ModuleEntry& e = list.modules[i];
    e.module->CycleUpdate(this, this, e.context);
  }
  // The test comes before the decrement, so the unsigned index ends at 0 and an empty list makes
  // no pass.
  for (uint32_t i = list.ioCount; i-- > 0;) {
    const IoEntry& e = list.io[i];
    e.driver->OutputCycle(this, 0, 0, e.context);
  }

  // Even again only after the last call through the list, since a waiting change may then release
  // a driver or reuse the list.
  cycleSeq_.fetch_add(1, std::memory_order_seq_cst);
  t_currentTask = previous;
}

// --- table ----------------------------------------------------------------------

TaskObject* TaskTable::Create(const TaskSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t index = count_.load(std::memory_order_relaxed);
  if (index == kMaxTasks) return nullptr;
  for (uint32_t i = 0; i < index; ++i)
    if (tasks_[i]->ObjectId() == settings.objectId) return nullptr;
  tasks_[index] = std::make_unique<TaskObject>(settings, index);
  // Raised only once the slot is filled, because the lookups below take no lock and go by the
  // count alone.
  count_.store(index + 1, std::memory_order_release);
  return tasks_[index].get();
}

TaskObject* TaskTable::At(uint32_t index) const {
  return index < Count() ? tasks_[index].get() : nullptr;
}

TaskObject* TaskTable::ById(uint32_t objectId) const {
  const uint32_t n = Count();
  for (uint32_t i = 0; i < n; ++i)
    if (tasks_[i]->ObjectId() == objectId) return tasks_[i].get();
  return nullptr;
}

TaskObject* TaskTable::ByBarrierValue(uint32_t value) const {
  // The count is read once, so a task added during the search may be missed. The lowest index
  // wins.
  const uint32_t n = Count();
  for (uint32_t i = 0; i < n; ++i)
    if (tasks_[i]->BarrierValue() == value) return tasks_[i].get();
  return nullptr;
}

}  // namespace qbstandin
