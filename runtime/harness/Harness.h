// Runs the stand-in runtime's tasks for tests, benchmarks and the host.
//
// Modes:
//   SingleTask  one task, run on the calling thread; no threads at all.
//   LockStep    one thread per task; each cycle the harness releases every
//               task with the same time stamp and waits for all of them.
//   Serialised  one thread per task, but exactly one runs at a time; the
//               order in which tasks start a cycle and in which the waiters
//               of a barrier resume is drawn from a seeded generator, so a
//               failing interleaving can be replayed from its seed.
//   Realtime    one thread per task on the machine's clock, each cycle
//               started at an absolute deadline; overruns are counted.
//
// In every mode but Realtime a virtual clock drives the tasks' time stamps
// (cycle k starts at start + k x cycle time), QbOsSys's clocks and the real-
// time system object; a short wait advances it. A run that deadlocks fails
// within the timeout (Serialised and SingleTask at once) with a dump of who
// waits at which barrier in which generation, instead of hanging; a
// real-time run fails only when no task completes a cycle for the timeout,
// however slow its cycles are. After a failure the harness runs no more
// cycles. A stop request ends a run at the next cycle boundary that every
// task reaches (RunCycles answers true, Stopped tells).
//
// Nothing on the path of a cycle allocates, so a test can count the
// allocations of the code under test around RunCycles.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/Barrier.h"
#include "server/RealtimeSystem.h"
#include "server/Runtime.h"
#include "server/Task.h"
#include "server/WaitWord.h"

namespace qbstandin {

enum class HarnessMode { SingleTask, LockStep, Serialised, Realtime };

struct HarnessConfig {
  HarnessMode mode = HarnessMode::LockStep;
  uint32_t taskCount = 1;
  uint32_t cycleTimeNs = 250000;
  uint32_t firstTaskId = 0x02010010;  // task i gets firstTaskId + i, CPU id i + 1
  // When not empty: the ids of the runtime's tasks to run, one per task
  // (taskCount of them), instead of firstTaskId + i. Each must exist.
  std::vector<uint32_t> taskIds;
  uint64_t seed = 1;
  int64_t startTicks = 10'000'000;     // virtual tick clock at the first cycle
  uint64_t systemTimeBase = 133485408000000000ull;  // 2024-01-01, 100-ns since 1601
  std::chrono::milliseconds timeout{5000};
  uint32_t logCapacity = 1u << 16;  // events kept in Serialised and SingleTask
  bool pinThreads = false;          // Realtime: pin task i to CPU i + 1 (modulo the CPUs)
  // When set and true, no further cycle starts (a signal handler may set it).
  const std::atomic<bool>* stopRequest = nullptr;
};

struct InputHookInfo {
  TaskObject* task;
  uint64_t cycle;  // the harness's cycle, 0 for the first
  uint32_t sortValue;
  void* context;
};

struct BarrierHookInfo {
  TaskObject* task;
  uint64_t cycle;
  uint64_t cookie;
  uint64_t generation;
};

class VirtualClock final : public TaskClock {
 public:
  int64_t Now() override { return now_.load(std::memory_order_acquire); }
  void Advance(uint32_t ticks) override { now_.fetch_add(ticks, std::memory_order_acq_rel); }
  void Set(int64_t ticks) { now_.store(ticks, std::memory_order_release); }
  void SetSystemBase(uint64_t base, int64_t atTicks) {
    systemBase_ = base;
    baseTicks_ = atTicks;
  }
  static uint64_t TickSource(void* clock);
  static uint64_t SystemTimeSource(void* clock);

 private:
  std::atomic<int64_t> now_{0};
  uint64_t systemBase_ = 0;
  int64_t baseTicks_ = 0;
};

class Harness final : private CycleObserver, private BarrierWaitPolicy {
 public:
  // Creates the tasks in the runtime (an existing task of the same id is
  // used as it is) and starts the task threads. Throws std::invalid_argument
  // for a task count of 0, above kMaxTasks, or other than 1 in SingleTask,
  // and for task ids given that do not match the count or name no task.
  Harness(Runtime& runtime, const HarnessConfig& config);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  uint32_t TaskCount() const { return uint32_t(tasks_.size()); }
  TaskObject& Task(uint32_t index) { return *tasks_.at(index); }
  const HarnessConfig& Config() const { return config_; }
  VirtualClock& Clock() { return clock_; }

  // Hooks run on the thread of the task concerned (in LockStep concurrently
  // with other tasks). Set them while no cycle runs.
  void SetBeforeInputHook(std::function<void(const InputHookInfo&)> hook) { beforeInput_ = std::move(hook); }
  void SetBarrierHook(std::function<void(const BarrierHookInfo&)> hook) { atBarrier_ = std::move(hook); }

  // Runs n cycles; false when a cycle deadlocked, timed out or a barrier
  // fault was recorded (FailureText tells what happened).
  bool RunCycles(uint64_t n);
  bool Failed() const { return failed_; }
  // What went wrong in one line, and with the dump of barriers and tasks.
  const std::string& FailureSummary() const { return failureSummary_; }
  const std::string& FailureText() const { return failureText_; }
  // A stop request ended a run before all its cycles.
  bool Stopped() const { return stopped_; }

  uint64_t CyclesRun() const { return cyclesRun_; }
  uint64_t Overruns(uint32_t task) const { return overruns_[task].load(std::memory_order_acquire); }
  uint64_t Waits(uint32_t task, uint64_t cookie) const;  // total waits of a task at a barrier
  // The event log of Serialised and SingleTask runs, one event per line.
  std::string LogText() const;
  uint64_t LogOverflow() const { return logOverflow_; }
  std::string ReportText() const;

 private:
  enum class LogKind : uint8_t { CycleStart, Run, Input, Arrive, Resume, Done, Deadlock };
  struct LogEvent {
    LogKind kind;
    uint8_t task;
    uint16_t barrier;
    uint32_t value;
    uint64_t cycle;
    uint64_t generation;
  };
  enum class SlotState : uint8_t { Idle, Ready, Running, Blocked, Done };

  // CycleObserver
  void BeforeInput(TaskObject& task, uint32_t sortValue, void* context) override;
  void AtBarrierArrival(TaskObject& task, uint64_t cookie, uint64_t generation) override;
  // BarrierWaitPolicy (Serialised and SingleTask)
  QbResult OnArrival(TaskObject& task, uint32_t barrier, uint64_t generation, bool completes) override;
  void OnReleased(uint32_t barrier, uint64_t generation) override;

  int64_t NextStamp();
  bool RunSingleCycle(int64_t stamp);
  bool RunLockStepCycle(int64_t stamp);
  bool RunSerialisedCycle(int64_t stamp);
  bool RunRealtime(uint64_t n);
  void LockStepThread(uint32_t index);
  void SerialThread(uint32_t index);
  void RealtimeThread(uint32_t index);
  void Fail(const std::string& summary, const std::string& detail);
  bool StopRequested() const {
    return config_.stopRequest && config_.stopRequest->load(std::memory_order_acquire);
  }
  bool CheckFaults();

  // Serialised scheduling, all under mutex_.
  void Log(const LogEvent& event);
  void Enqueue(uint32_t index);
  void GrantNext();
  void BreakDeadlock();
  void WaitForTurn(std::unique_lock<std::mutex>& lock, uint32_t index);
  uint64_t NextRandom();
  void Shuffle(uint32_t* items, uint32_t n);
  uint32_t HarnessIndex(const TaskObject& task) const { return indexOfTask_[task.Index()]; }

  Runtime& runtime_;
  const HarnessConfig config_;
  std::vector<TaskObject*> tasks_;
  uint32_t indexOfTask_[kMaxTasks];
  VirtualClock clock_;
  int64_t cycleTicks_;
  uint64_t nextIndex_ = 0;  // cycle index of the next stamp
  uint64_t cyclesRun_ = 0;
  std::atomic<uint64_t> currentCycle_{0};
  bool failed_ = false;
  bool stopped_ = false;
  std::string failureSummary_;
  std::string failureText_;
  uint64_t faultsSeen_ = 0;

  std::function<void(const InputHookInfo&)> beforeInput_;
  std::function<void(const BarrierHookInfo&)> atBarrier_;

  std::mutex mutex_;
  std::condition_variable wake_;  // real-time task threads
  std::condition_variable done_;  // the driver (serialised and real time)
  std::atomic<bool> stopping_{false};
  uint64_t startSeq_ = 0;
  int64_t cycleStamp_ = 0;
  uint32_t finished_ = 0;

  // Lock step: the driver changes startWord_ to start a cycle (after
  // writing cycleStamp_), the last task to finish changes doneWord_. Both
  // sides spin briefly and then sleep (WaitWord), without the mutex.
  WaitWord startWord_;
  WaitWord doneWord_;
  std::atomic<uint32_t> finishedCount_{0};
  std::vector<std::thread> threads_;

  // Serialised scheduling
  static constexpr uint32_t kNone = ~0u;
  uint32_t token_ = kNone;
  WaitWord turn_[kMaxTasks];  // changes when its task gets the turn
  uint32_t queue_[kMaxTasks];
  uint32_t queueHead_ = 0, queueSize_ = 0;
  SlotState state_[kMaxTasks] = {};
  uint32_t waiters_[kMaxBarriers][kMaxTasks];
  uint32_t waiterCount_[kMaxBarriers] = {};
  bool deadlocked_ = false;
  std::string deadlockText_;
  bool cycleDone_ = false;
  uint64_t random_;
  std::vector<LogEvent> log_;
  uint64_t logOverflow_ = 0;

  // Realtime
  uint64_t realtimeCycles_ = 0;
  uint64_t realtimeBaseIndex_ = 0;
  int64_t realtimeStartNs_ = 0;
  int64_t realtimeStartTicks_ = 0;
  std::atomic<uint64_t> realtimeStopAt_{0};             // no task starts this cycle of the run or later
  std::atomic<uint64_t> realtimeDone_[kMaxTasks] = {};  // cycles each task completed in this run
  std::atomic<uint64_t> overruns_[kMaxTasks] = {};
};

// The host's real-time mode: runs `cycles` cycles of `taskCount` tasks in
// Realtime mode on the runtime's tasks (the caller registers what the tasks
// call), prints the report to `out` and answers 0, or 1 when the run failed.
int RunRealtimeSession(Runtime& runtime, uint32_t taskCount, uint64_t cycles, FILE* out);

}  // namespace qbstandin
