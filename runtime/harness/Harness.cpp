/*
 * Drives a set of runtime tasks through cycles in one of four modes: on the caller's thread, on
 * parallel threads in virtual time, on threads that pass a single turn around, or against the
 * monotonic clock. RunCycles hands the work to the mode's runner, which waits for the tasks and
 * records a timeout, deadlock or barrier fault as a failure; after one, RunCycles refuses further
 * work. The harness is also the barriers' observer and, in the single-task and serialised modes,
 * their wait policy, so a task that waits at a barrier gives up its turn there.
 */
#include "harness/Harness.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <stdexcept>

#include "server/TextAppend.h"
#include "qb/QbOsSysControl.h"

namespace qbstandin {

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
  timespec ts{};
  ts.tv_sec = time_t(deadline / 1'000'000'000);
  ts.tv_nsec = long(deadline % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

const char* ModeName(HarnessMode mode) {
  switch (mode) {
    case HarnessMode::SingleTask: return "single task";
    case HarnessMode::LockStep: return "lock-step";
    case HarnessMode::Serialised: return "serialised";
    case HarnessMode::Realtime: return "real-time";
  }
  return "?";
}

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

uint64_t VirtualClock::TickSource(void* clock) {
  return uint64_t(static_cast<VirtualClock*>(clock)->Now());
}

uint64_t VirtualClock::SystemTimeSource(void* clock) {
  auto* self = static_cast<VirtualClock*>(clock);
  return self->systemBase_ + uint64_t(self->Now() - self->baseTicks_);
}

// --- set-up -----------------------------------------------------------------------

Harness::Harness(Runtime& runtime, const HarnessConfig& config)
    : runtime_(runtime),
      config_(config),
      cycleTicks_(CycleTicks(config.cycleTimeNs)),
      random_(config.seed) {
  if (config.taskCount == 0 || config.taskCount > kMaxTasks)
    throw std::invalid_argument("harness: task count must be 1 to 32");
  if (config.mode == HarnessMode::SingleTask && config.taskCount != 1)
    throw std::invalid_argument("harness: single-task mode runs exactly one task");

  if (!config.taskIds.empty() && config.taskIds.size() != config.taskCount)
    throw std::invalid_argument("harness: the task ids given do not match the task count");

  for (uint32_t& index : indexOfTask_) index = kNone;
  for (uint32_t i = 0; i < config.taskCount; ++i) {
    const bool given = !config.taskIds.empty();
    const uint32_t id = given ? config.taskIds[i] : config.firstTaskId + i;
    TaskObject* task = runtime.FindTask(id);
    if (!task && given) throw std::invalid_argument("harness: no task has the id " + std::to_string(id));
    if (!task)
      task = runtime.CreateTask(TaskSettings{id, "Task " + std::to_string(i + 1), config.cycleTimeNs, i + 1, 0});
    if (!task) throw std::invalid_argument("harness: task id " + std::to_string(id) + " cannot be created");
    if (indexOfTask_[task->Index()] != kNone) throw std::invalid_argument("harness: a task is given twice");
    indexOfTask_[task->Index()] = i;
    tasks_.push_back(task);
  }

  const bool scheduled = config.mode == HarnessMode::SingleTask || config.mode == HarnessMode::Serialised;
  // Space is reserved once and Log stops at this capacity, so logging allocates nothing during the
  // cycles. In the other modes the capacity stays zero, which turns logging off.
  if (scheduled) log_.reserve(config.logCapacity);
  BarrierService& barriers = runtime.realtimeSystem.Barriers();
  barriers.SetObserver(this);
  barriers.SetWaitPolicy(scheduled ? this : nullptr);
  // Lock-step runs may have more tasks than cores: their barrier waits
  // sleep after a short spin. Real-time waits only spin.
  barriers.SetBlockingWaits(config.mode == HarnessMode::LockStep);
  // Longer than the harness's own timeout, which dumps while the waiters
  // still wait; the barrier's own timeout is the fallback.
  barriers.SetWaitTimeout(config.timeout * 2);

  if (config.mode != HarnessMode::Realtime) {
    clock_.Set(config.startTicks);
    clock_.SetSystemBase(config.systemTimeBase, config.startTicks);
    QbStandInSetClock(&VirtualClock::SystemTimeSource, &VirtualClock::TickSource, &clock_);
    runtime.realtimeSystem.SetClock(&clock_);
  }

  for (uint32_t i = 0; i < TaskCount() && config.mode != HarnessMode::SingleTask; ++i) {
    switch (config.mode) {
      case HarnessMode::LockStep: threads_.emplace_back(&Harness::LockStepThread, this, i); break;
      case HarnessMode::Serialised: threads_.emplace_back(&Harness::SerialThread, this, i); break;
      case HarnessMode::Realtime: threads_.emplace_back(&Harness::RealtimeThread, this, i); break;
      case HarnessMode::SingleTask: break;
    }
  }
}

// The stop flag is set first, then each thing a thread may be waiting on is signalled: the
// condition variable for real time, the start word for lock-step and the turn words for the
// serialised mode. The threads are joined before the barrier hooks are cleared, because a task
// still in its cycle may call back through them.
Harness::~Harness() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_seq_cst);
  }
  wake_.notify_all();
  startWord_.Increment();
  for (WaitWord& turn : turn_) turn.Increment();
  for (std::thread& t : threads_) t.join();
  BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  barriers.SetObserver(nullptr);
  barriers.SetWaitPolicy(nullptr);
  barriers.SetBlockingWaits(false);
  barriers.Reset();
  if (config_.mode != HarnessMode::Realtime) {
    runtime_.realtimeSystem.SetClock(nullptr);
    QbStandInSetClock(nullptr, nullptr, nullptr);
  }
}

// --- driving cycles ---------------------------------------------------------------

int64_t Harness::NextStamp() {
  const int64_t start = config_.startTicks;
  int64_t stamp = start + int64_t(nextIndex_) * cycleTicks_;
  const int64_t now = clock_.Now();
  if (now > stamp) {  // a short wait moved the clock on: skip to the next cycle boundary
    // Rounds up: with a start of 0, cycles of 10 ticks and the clock at 25, the index becomes (25
    // + 9) / 10 = 3 and the stamp 30, so virtual time does not run backwards.
    nextIndex_ = uint64_t((now - start + cycleTicks_ - 1) / cycleTicks_);
    stamp = start + int64_t(nextIndex_) * cycleTicks_;
  }
  ++nextIndex_;
  clock_.Set(stamp);
  return stamp;
}

// Returns true when the cycles ran or a stop was requested, and false on a failure, which is
// lasting: later calls return at once. In the virtual-time modes cyclesRun_ is the number of the
// cycle in progress and grows only after that cycle ended, so a failed one is not counted.
bool Harness::RunCycles(uint64_t n) {
  if (failed_) return false;
  if (config_.mode == HarnessMode::Realtime) return RunRealtime(n);
  for (uint64_t i = 0; i < n; ++i) {
    if (StopRequested()) {
      stopped_ = true;
      return true;
    }
    const int64_t stamp = NextStamp();
    currentCycle_.store(cyclesRun_, std::memory_order_release);
    runtime_.realtimeSystem.SetCount(cyclesRun_ + 1);
    bool ok = false;
    switch (config_.mode) {
      case HarnessMode::SingleTask: ok = RunSingleCycle(stamp); break;
      case HarnessMode::LockStep: ok = RunLockStepCycle(stamp); break;
      case HarnessMode::Serialised: ok = RunSerialisedCycle(stamp); break;
      case HarnessMode::Realtime: break;
    }
    if (ok) ++cyclesRun_;
    if (!ok || !CheckFaults()) return false;
  }
  return true;
}

// The first failure stays the headline; later ones are only added to the text. Trailing newlines
// are trimmed so that the text ends cleanly and a further failure starts on the next line.
void Harness::Fail(const std::string& summary, const std::string& detail) {
  failed_ = true;
  if (failureSummary_.empty()) failureSummary_ = summary;
  if (!failureText_.empty()) failureText_ += "\n";
  failureText_ += summary + "\n" + detail;
  while (!failureText_.empty() && failureText_.back() == '\n') failureText_.pop_back();
}

// Compares the barriers' running fault count with the number already reported, so a fault is
// reported once. With faultsSeen_ at 2 and a count of 5, the summary quotes the fault at position
// 2 and adds "(3 faults)".
bool Harness::CheckFaults() {
  BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  const uint64_t count = barriers.FaultCount();
  if (count == faultsSeen_) return true;
  std::string summary, text;
  const std::vector<BarrierFault> faults = barriers.Faults();
  AppendF(summary, "barrier fault in cycle %llu: ", U(cyclesRun_ > 0 ? cyclesRun_ - 1 : 0));
  summary += size_t(faultsSeen_) < faults.size() ? barriers.FaultText(faults[size_t(faultsSeen_)]) : "not kept";
  if (count - faultsSeen_ > 1) AppendF(summary, " (%llu faults)", U(count - faultsSeen_));
  for (size_t i = size_t(faultsSeen_); i < faults.size(); ++i) text += "  " + barriers.FaultText(faults[i]) + "\n";
  if (count > BarrierService::kMaxFaults) AppendF(text, "  (%llu in all)\n", U(count));
  faultsSeen_ = count;
  const std::string timeoutDump = barriers.TimeoutDump();
  Fail(summary, text + (timeoutDump.empty() ? barriers.Dump() : "when the first wait timed out:\n" + timeoutDump));
  return false;
}

// Uses the serialised scheduler's queue even for one task: Enqueue and GrantNext give it the turn
// before it runs on this thread. A barrier wait that cannot complete then finds the queue empty
// and is reported as a deadlock instead of hanging.
bool Harness::RunSingleCycle(int64_t stamp) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadlocked_ = false;
    cycleDone_ = false;
    Log({LogKind::CycleStart, 0, 0, 0, cyclesRun_, 0});
    Enqueue(0);
    GrantNext();
  }
  // The lock has ended before the task runs, because OnArrival and the observer calls take mutex_
  // on this same thread.
  tasks_[0]->MarkCycleDue();
  tasks_[0]->RunCycle(stamp, this, cyclesRun_);
  std::lock_guard<std::mutex> lock(mutex_);
  state_[0] = SlotState::Done;
  Log({LogKind::Done, 0, 0, 0, cyclesRun_, 0});
  GrantNext();
  if (deadlocked_) {
    Fail(FirstLine(deadlockText_), deadlockText_.substr(deadlockText_.find('\n') + 1));
    return false;
  }
  return true;
}

// The cycle's stamp and the cleared count are written before startWord_
// changes (a sequentially consistent read-modify-write), and a task reads
// them after it saw the change, so the release and acquire order them. Each
// task's count is released into the count's chain of increments, which the
// last task's increment acquires before it changes doneWord_.
bool Harness::RunLockStepCycle(int64_t stamp) {
  cycleStamp_ = stamp;
  finishedCount_.store(0, std::memory_order_relaxed);
  // Read before the start, so that a cycle which ends at once still shows as a change of the word.
  const uint32_t done = doneWord_.Load();
  for (TaskObject* task : tasks_) task->MarkCycleDue();
  startWord_.Increment();
  const int64_t timeoutNs = int64_t(std::chrono::nanoseconds(config_.timeout).count());
  if (doneWord_.WaitWhile(done, WaitWord::kSpinNs, MonotonicNs() + timeoutNs)) return true;
  BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  std::string summary;
  AppendF(summary, "cycle %llu did not end within %lld ms", U(cyclesRun_),
          static_cast<long long>(config_.timeout.count()));
  const std::string text = barriers.Dump();
  barriers.Abort();
  doneWord_.WaitWhile(done, 0, MonotonicNs() + timeoutNs);  // the waiters give up
  Fail(summary, text);
  return false;
}

// Runs its task once for each change of startWord_. Looking for a change is enough, since the
// driver starts no further cycle until doneWord_ has moved, so a thread cannot fall a cycle
// behind.
void Harness::LockStepThread(uint32_t index) {
  uint32_t seen = 0;  // the start word's value at the last cycle this thread ran
  for (;;) {
    while (startWord_.Load() == seen) {
      if (stopping_.load(std::memory_order_acquire)) return;
      startWord_.WaitWhile(seen, WaitWord::kSpinNs, MonotonicNs() + 100'000'000);
    }
    seen = startWord_.Load();
    if (stopping_.load(std::memory_order_acquire)) return;
    const int64_t stamp = cycleStamp_;
    const uint64_t cycle = currentCycle_.load(std::memory_order_acquire);
    tasks_[index]->RunCycle(stamp, this, cycle);
    // fetch_add returns the value before the addition: with three tasks the last to finish gets 2,
    // and 2 + 1 == 3 makes it the one that ends the cycle.
    if (finishedCount_.fetch_add(1, std::memory_order_acq_rel) + 1 == TaskCount()) doneWord_.Increment();
  }
}

// --- serialised scheduling ----------------------------------------------------------

uint64_t Harness::NextRandom() {  // splitmix64: the same sequence on every machine
  uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Shuffles in place from the back, drawing n - 1 numbers: for three items it swaps position 2 with
// one of 0 to 2, then position 1 with 0 or 1. With n of 0 or 1 it draws nothing, so the random
// sequence moves on by an amount that depends on how many tasks were released.
void Harness::Shuffle(uint32_t* items, uint32_t n) {
  for (uint32_t i = n; i > 1; --i) {
    const uint32_t j = uint32_t(NextRandom() % i);
    const uint32_t t = items[i - 1];
    items[i - 1] = items[j];
    items[j] = t;
  }
}

void Harness::Log(const LogEvent& event) {
  if (log_.capacity() == 0) return;
  if (log_.size() == log_.capacity()) {
    ++logOverflow_;
    return;
  }
  log_.push_back(event);
}

// queue_ is a ring: with 32 places, a head of 30 and a size of 3, the next entry goes to 33 % 32 =
// 1. There is no check for a full ring; it holds because a task is queued at most once at a time.
void Harness::Enqueue(uint32_t index) {
  queue_[(queueHead_ + queueSize_) % kMaxTasks] = index;
  ++queueSize_;
  state_[index] = SlotState::Ready;
}

// Passes the turn on, with mutex_ held, when a cycle starts and when the running task blocks or
// ends. The head of the queue gets the token. With the queue empty, the cycle is over if every
// task is Done; otherwise the tasks left are blocked with nobody to release them, which is a
// deadlock.
void Harness::GrantNext() {
  if (queueSize_ > 0) {
    const uint32_t next = queue_[queueHead_];
    queueHead_ = (queueHead_ + 1) % kMaxTasks;
    --queueSize_;
    token_ = next;
    state_[next] = SlotState::Running;
    Log({LogKind::Run, uint8_t(next), 0, 0, cyclesRun_, 0});
    turn_[next].Increment();
    return;
  }
  token_ = kNone;
  for (uint32_t i = 0; i < TaskCount(); ++i) {
    if (state_[i] != SlotState::Done) {
      BreakDeadlock();
      return;
    }
  }
  cycleDone_ = true;
  done_.notify_all();
}

// Every task left waits at a barrier that cannot complete. The barriers are
// broken and the waiters resume, one at a time, with a failed wait.
void Harness::BreakDeadlock() {
  BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  deadlocked_ = true;
  deadlockText_.clear();
  AppendF(deadlockText_, "deadlock in cycle %llu: every task left waits at a barrier\n", U(cyclesRun_));
  deadlockText_ += barriers.Dump();
  Log({LogKind::Deadlock, 0, 0, 0, cyclesRun_, 0});
  barriers.Abort();
  // Cleared before the waiters are queued again, or a later release of the same barrier would
  // queue them a second time.
  for (uint32_t b = 0; b < kMaxBarriers; ++b) waiterCount_[b] = 0;
  for (uint32_t i = 0; i < TaskCount(); ++i)
    if (state_[i] == SlotState::Blocked) Enqueue(i);
  // GrantNext came here with an empty queue; the blocked tasks just queued give it one to run, so
  // the two do not call each other in circles.
  GrantNext();
}

// The turn word is read under the mutex, after the look at the token: a
// grant after the unlock changes it, so the wait cannot miss the grant.
void Harness::WaitForTurn(std::unique_lock<std::mutex>& lock, uint32_t index) {
  while (!stopping_.load(std::memory_order_acquire) && token_ != index) {
    const uint32_t seen = turn_[index].Load();
    lock.unlock();
    turn_[index].WaitWhile(seen, WaitWord::kSpinNs, MonotonicNs() + 100'000'000);
    lock.lock();
  }
}

// The barrier wait of the scheduled modes: the caller gives up its turn and returns once it has it
// again. An arrival that completes the barrier queues the waiters and itself in random order, so
// it does not simply carry on; any other is noted in waiters_ and blocks. The wait fails if the
// harness is stopping or a deadlock was broken in this cycle.
QbResult Harness::OnArrival(TaskObject& task, uint32_t barrier, uint64_t generation, bool completes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint32_t me = HarnessIndex(task);
  if (me == kNone || deadlocked_) return QB_E_FAIL;
  // A removal completed the generation after this arrival: nothing to wait for.
  if (!completes && runtime_.realtimeSystem.Barriers().Generation(barrier) != generation) {
    Log({LogKind::Resume, uint8_t(me), uint16_t(barrier), 0, cyclesRun_, generation});
    return QB_OK;
  }
  if (completes) {
    uint32_t released[kMaxTasks];
    uint32_t n = waiterCount_[barrier];
    for (uint32_t i = 0; i < n; ++i) released[i] = waiters_[barrier][i];
    released[n++] = me;
    waiterCount_[barrier] = 0;
    Shuffle(released, n);
    for (uint32_t i = 0; i < n; ++i) {
      Log({LogKind::Resume, uint8_t(released[i]), uint16_t(barrier), 0, cyclesRun_, generation});
      Enqueue(released[i]);
    }
  } else {
    waiters_[barrier][waiterCount_[barrier]++] = me;
    state_[me] = SlotState::Blocked;
  }
  GrantNext();
  WaitForTurn(lock, me);
  return stopping_ || deadlocked_ ? QB_E_FAIL : QB_OK;
}

// Queues the tasks still listed as waiting at a released barrier. The caller gives up no turn
// here, so a task is granted one only when the token is free; a grant while another task holds it
// would let two run at once.
void Harness::OnReleased(uint32_t barrier, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t n = waiterCount_[barrier];
  if (n == 0) return;
  uint32_t released[kMaxTasks];
  for (uint32_t i = 0; i < n; ++i) released[i] = waiters_[barrier][i];
  waiterCount_[barrier] = 0;
  Shuffle(released, n);
  for (uint32_t i = 0; i < n; ++i) {
    Log({LogKind::Resume, uint8_t(released[i]), uint16_t(barrier), 0, cyclesRun_, generation});
    Enqueue(released[i]);
  }
  if (token_ == kNone) GrantNext();
}

// The start order is drawn anew for each cycle. mutex_ is held from here until the wait below
// gives it up, so a thread that was granted the turn cannot go on before the whole cycle is set
// up.
bool Harness::RunSerialisedCycle(int64_t stamp) {
  std::unique_lock<std::mutex> lock(mutex_);
  cycleStamp_ = stamp;
  cycleDone_ = false;
  deadlocked_ = false;
  Log({LogKind::CycleStart, 0, 0, 0, cyclesRun_, 0});
  uint32_t order[kMaxTasks];
  for (uint32_t i = 0; i < TaskCount(); ++i) order[i] = i;
  Shuffle(order, TaskCount());
  for (TaskObject* task : tasks_) task->MarkCycleDue();
  for (uint32_t i = 0; i < TaskCount(); ++i) Enqueue(order[i]);
  GrantNext();
  if (!done_.wait_for(lock, config_.timeout, [&] { return cycleDone_; })) {
    BarrierService& barriers = runtime_.realtimeSystem.Barriers();
    std::string summary;
    AppendF(summary, "cycle %llu did not end within %lld ms; task %u has the turn", U(cyclesRun_),
            static_cast<long long>(config_.timeout.count()), token_ == kNone ? 0 : token_ + 1);
    const std::string text = barriers.Dump();
    barriers.Abort();
    lock.unlock();
    Fail(summary, text);
    return false;
  }
  if (deadlocked_) {
    const std::string text = deadlockText_;
    lock.unlock();
    Fail(FirstLine(text), text.substr(text.find('\n') + 1));
    return false;
  }
  return true;
}

// Gets the turn once the cycle has queued its task, runs the task without mutex_, then marks it
// Done and passes the turn on. After that the token is another task's or kNone, so the thread goes
// back to waiting until the next cycle queues it again.
void Harness::SerialThread(uint32_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    WaitForTurn(lock, index);
    if (stopping_) return;
    const int64_t stamp = cycleStamp_;
    const uint64_t cycle = currentCycle_.load(std::memory_order_acquire);
    lock.unlock();
    tasks_[index]->RunCycle(stamp, this, cycle);
    lock.lock();
    state_[index] = SlotState::Done;
    Log({LogKind::Done, uint8_t(index), 0, 0, cyclesRun_, 0});
    GrantNext();
  }
}

// --- observer -------------------------------------------------------------------------

void Harness::BeforeInput(TaskObject& task, uint32_t sortValue, void* context) {
  const uint64_t cycle = currentCycle_.load(std::memory_order_acquire);
  // The mutex is taken only when a log is kept, so lock-step and real-time tasks do not contend
  // for it here.
  if (log_.capacity() != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    Log({LogKind::Input, uint8_t(HarnessIndex(task)), 0, sortValue, cycle, 0});
  }
  if (beforeInput_) beforeInput_(InputHookInfo{&task, cycle, sortValue, context});
}

void Harness::AtBarrierArrival(TaskObject& task, uint64_t cookie, uint64_t generation) {
  const uint64_t cycle = currentCycle_.load(std::memory_order_acquire);
  if (log_.capacity() != 0) {
    const uint32_t barrier = runtime_.realtimeSystem.Barriers().SlotOf(cookie);
    std::lock_guard<std::mutex> lock(mutex_);
    Log({LogKind::Arrive, uint8_t(HarnessIndex(task)), uint16_t(barrier), 0, cycle, generation});
  }
  if (atBarrier_) atBarrier_(BarrierHookInfo{&task, cycle, cookie, generation});
}

// --- real time --------------------------------------------------------------------------

// The driver watches the run instead of giving it a time budget: it fails
// only when no task completes a cycle for the timeout, so a machine that is
// merely slow (every cycle an overrun) still runs every cycle. A stop
// request picks a cycle far enough ahead that no task can have started it
// yet (tasks start cycle k at its deadline and look at the stop cycle after
// waking), so every task ends after the same cycle.
bool Harness::RunRealtime(uint64_t n) {
  const int64_t periodNs = config_.cycleTimeNs;
  constexpr int64_t kStopMarginNs = 20'000'000;
  std::unique_lock<std::mutex> lock(mutex_);
  if (StopRequested()) {
    stopped_ = true;
    return true;
  }
  realtimeCycles_ = n;
  realtimeBaseIndex_ = nextIndex_;
  realtimeStopAt_.store(n, std::memory_order_relaxed);
  for (uint32_t i = 0; i < TaskCount(); ++i) realtimeDone_[i].store(0, std::memory_order_relaxed);
  // Start a millisecond ahead so every thread is waiting for the first deadline.
  realtimeStartNs_ = MonotonicNs() + 1'000'000;
  realtimeStartTicks_ = realtimeStartNs_ / 100;
  finished_ = 0;
  ++startSeq_;  // the mutex orders the settings above before the threads read them
  wake_.notify_all();
  const auto allFinished = [&] { return finished_ == TaskCount(); };
  // The first value is the slowest task's count: with tasks at 5, 7 and 6 completed cycles it is
  // 5.
  const auto completed = [&] {
    uint64_t fewest = ~uint64_t(0);
    for (uint32_t i = 0; i < TaskCount(); ++i) {
      const uint64_t done = realtimeDone_[i].load(std::memory_order_acquire);
      fewest = done < fewest ? done : fewest;
    }
    return std::pair<uint64_t, uint64_t>{fewest, 0};
  };
  uint64_t seen = 0;
  int64_t lastProgressNs = realtimeStartNs_;
  bool stopSet = false, stalled = false;
  // The wait also gives up mutex_, which the threads need to read the settings and to report that
  // they finished. The slice of 10 ms bounds how late a stop request or a stall is noticed.
  while (!done_.wait_for(lock, std::chrono::milliseconds(10), allFinished)) {
    const int64_t now = MonotonicNs();
    if (!stopSet && StopRequested()) {
      stopSet = true;
      const int64_t elapsed = now - realtimeStartNs_;
      // With a period of 1 ms and 7.4 ms elapsed this gives (7 + 1) + 20 + 1 = 29: the next cycle,
      // 20 ms of margin and one more. If the result reaches n, the run ends by itself and is not
      // marked as stopped.
      const uint64_t at = uint64_t(elapsed > 0 ? elapsed / periodNs + 1 : 0) + uint64_t(kStopMarginNs / periodNs) + 1;
      if (at < n) {
        realtimeStopAt_.store(at, std::memory_order_release);
        stopped_ = true;
      }
    }
    const uint64_t all = completed().first;  // a cycle is complete when every task completed it
    if (all != seen) {
      seen = all;
      lastProgressNs = now;
    } else if (now - lastProgressNs > int64_t(std::chrono::nanoseconds(config_.timeout).count())) {
      stalled = true;
      break;
    }
  }
  if (!stalled) {
    lock.unlock();
    const uint64_t ran = completed().first;
    nextIndex_ += ran;
    cyclesRun_ += ran;
    return CheckFaults();
  }
  BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  const std::string text = barriers.Dump();
  // Comes after the dump, which is to show the waiters in place. The threads test Aborted() before
  // each cycle, so this also ends their loops; the wait that follows gives them time to leave.
  barriers.Abort();
  done_.wait_for(lock, config_.timeout, allFinished);
  lock.unlock();
  const uint64_t ran = completed().first;
  nextIndex_ += ran;
  cyclesRun_ += ran;
  std::string summary;
  AppendF(summary, "no task completed a cycle for %lld ms (cycle %llu of %llu)",
          static_cast<long long>(config_.timeout.count()), U(ran), U(n));
  Fail(summary, text);
  return false;
}

void Harness::RealtimeThread(uint32_t index) {
  if (config_.pinThreads) {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    // Spreads the threads from core 1 up and wraps: on 4 cores the indices 0 to 4 go to cores 1,
    // 2, 3, 0 and 1. An unknown number of cores is treated as one.
    CPU_SET(int((index + 1) % (cpus > 0 ? cpus : 1)), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);  // best effort
  }
  const int64_t periodNs = config_.cycleTimeNs;
  BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A run is recognised by its number, not by the notification: a thread that reaches this wait
    // late still finds the run new, and one that has finished does not run it twice.
    wake_.wait(lock, [&] { return stopping_ || startSeq_ != seen; });
    if (stopping_) return;
    seen = startSeq_;
    const uint64_t n = realtimeCycles_;
    const uint64_t base = realtimeBaseIndex_;
    const int64_t startNs = realtimeStartNs_;
    const int64_t startTicks = realtimeStartTicks_;
    lock.unlock();
    for (uint64_t k = 0; k < n && !barriers.Aborted(); ++k) {
      // Deadlines are counted from the start, not from the last wake-up, so lateness does not add
      // up. After an overrun the sleep returns at once and the task catches up.
      const int64_t deadline = startNs + int64_t(k) * periodNs;
      SleepUntilNs(deadline);
      // Read after the wait: a stop cycle is published before its deadline.
      if (k >= realtimeStopAt_.load(std::memory_order_acquire)) break;
      if (index == 0) {
        currentCycle_.store(base + k, std::memory_order_release);
        runtime_.realtimeSystem.SetCount(base + k + 1);
      }
      tasks_[index]->RunCycle(startTicks + int64_t(k) * cycleTicks_, this, base + k);
      if (MonotonicNs() > deadline + periodNs) overruns_[index].fetch_add(1, std::memory_order_acq_rel);
      realtimeDone_[index].store(k + 1, std::memory_order_release);
    }
    lock.lock();
    if (++finished_ == TaskCount()) done_.notify_all();
  }
}

// --- reports ------------------------------------------------------------------------------

uint64_t Harness::Waits(uint32_t task, uint64_t cookie) const {
  const uint32_t slot = runtime_.realtimeSystem.Barriers().SlotOf(cookie);
  if (slot == BarrierService::kNoBarrier || task >= TaskCount()) return 0;
  return tasks_[task]->WaitCounts(slot).total.load(std::memory_order_acquire);
}

std::string Harness::LogText() const {
  std::string out;
  for (const LogEvent& e : log_) {
    const unsigned task = unsigned(e.task) + 1;
    switch (e.kind) {
      case LogKind::CycleStart: AppendF(out, "cycle %llu starts\n", U(e.cycle)); break;
      case LogKind::Run: AppendF(out, "cycle %llu: task %u runs\n", U(e.cycle), task); break;
      case LogKind::Input:
        AppendF(out, "cycle %llu: task %u input call, sort value %u\n", U(e.cycle), task, e.value);
        break;
      case LogKind::Arrive:
        AppendF(out, "cycle %llu: task %u arrives at barrier %u, generation %llu\n", U(e.cycle), task,
                unsigned(e.barrier) + 1, U(e.generation));
        break;
      case LogKind::Resume:
        AppendF(out, "cycle %llu: task %u resumes from barrier %u, generation %llu\n", U(e.cycle), task,
                unsigned(e.barrier) + 1, U(e.generation));
        break;
      case LogKind::Done: AppendF(out, "cycle %llu: task %u ends its cycle\n", U(e.cycle), task); break;
      case LogKind::Deadlock: AppendF(out, "cycle %llu: deadlock\n", U(e.cycle)); break;
    }
  }
  if (logOverflow_) AppendF(out, "(%llu events not kept)\n", U(logOverflow_));
  return out;
}

std::string Harness::ReportText() const {
  std::string out;
  AppendF(out, "%s run: %llu cycles of %u us, %u tasks\n", ModeName(config_.mode), U(cyclesRun_),
          config_.cycleTimeNs / 1000, TaskCount());
  const BarrierService& barriers = runtime_.realtimeSystem.Barriers();
  for (uint32_t i = 0; i < TaskCount(); ++i) {
    const TaskObject* task = tasks_[i];
    AppendF(out, "  task \"%s\" (0x%08X): %llu cycles", task->Name().c_str(), task->ObjectId(),
            U(task->Cycles()));
    if (config_.mode == HarnessMode::Realtime) AppendF(out, ", %llu overruns", U(Overruns(i)));
    for (uint32_t b = 0; b < kMaxBarriers; ++b) {
      const uint64_t total = task->WaitCounts(b).total.load(std::memory_order_acquire);
      if (total) AppendF(out, ", barrier %u: %llu waits", b + 1, U(total));
    }
    out += "\n";
  }
  if (barriers.FaultCount()) AppendF(out, "  barrier faults: %llu\n", U(barriers.FaultCount()));
  if (failed_) out += "failed: " + failureSummary_ + "\n";
  return out;
}

// Returns 0 for a run without failure and 1 otherwise. A configuration the constructor refuses
// also gives 1, with its message printed in place of the report; other exceptions pass through.
// The harness lives inside the try block, so its threads are joined before the function returns.
int RunRealtimeSession(Runtime& runtime, uint32_t taskCount, uint64_t cycles, FILE* out) {
  HarnessConfig config;
  config.mode = HarnessMode::Realtime;
  config.taskCount = taskCount;
  try {
    Harness harness(runtime, config);
    const bool ok = harness.RunCycles(cycles);
    std::fputs(harness.ReportText().c_str(), out);
    return ok ? 0 : 1;
  } catch (const std::invalid_argument& e) {
    std::fprintf(out, "%s\n", e.what());
    return 1;
  }
}

}  // namespace qbstandin
