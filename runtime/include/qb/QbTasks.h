// Real-time tasks, the real-time system object (0x02000000), task barriers
// and the cyclic callers.
//
// Clock: task time stamps, ITaskObject's u32 time stamp,
// IRealtimeSystem::GetTimeStamp and ITaskCycleInfo::GetCycleTimeTicks are one
// clock in 100-ns ticks, so a time stamp plus n cycle times is the stamp n
// cycles later. The other cycle times are in nanoseconds
// (ITaskObject::GetCycleTime, ITaskCycleInfo::GetCycleTime).
//
// The stand-in's tasks answer the task values as follows: value A is the
// task's cycle count, value B the time stamp of its current cycle, value C
// its priority; the barrier value is a one-bit mask unique to the task.
//
// Call order inside one task cycle (the stand-in's tasks guarantee it, the
// processing core relies on it):
//   1. every ICyclicIoDriver::InputCycle, in ascending sort value;
//   2. every ICyclic::CycleUpdate, in ascending sort value;
//   3. every ICyclicIoDriver::OutputCycle, in DESCENDING sort value.
// Registrations with equal sort values run in the order they were added
// (reversed for the output calls). So a registration with sort value 10 has
// its output call after that of a registration with sort value 210.
#pragma once

#include "qb/QbInterfaces.h"

// {02000002}: what a cyclic callee learns about the calling task.
struct ITaskCycleInfo : IBaseInterface {
  virtual QbResult GetTaskObjectId(uint32_t* objectId) = 0;   // 3 chosen here
  virtual QbResult GetCycleTime(uint32_t* nanoseconds) = 0;   // 4
  virtual QbResult GetCycleCount(uint64_t* count) = 0;        // 5 chosen here
  virtual QbResult GetCpuId(uint32_t* cpu) = 0;               // 6 chosen here
  virtual QbResult GetTimeStamp(int64_t* ticks) = 0;          // 7: this cycle's time stamp
  virtual QbResult GetCycleTimeTicks(uint32_t* ticks) = 0;    // 8 chosen here: in time-stamp ticks
};

// {02000003}: a task's values. Slots follow "counted after the three common
// ones": 1st -> 3, 2nd -> 4, 3rd -> 5, 4th -> 6, 10th -> 12, 11th -> 13, 13th -> 15.
struct ITaskObject : IBaseInterface {
  virtual QbResult GetValueA(uint64_t* value) = 0;           // 3  (1st)
  virtual QbResult GetCycleTime(uint32_t* nanoseconds) = 0;  // 4  (2nd)
  virtual QbResult GetValueC(uint32_t* value) = 0;           // 5  (3rd)
  virtual QbResult GetValueB(uint64_t* value) = 0;           // 6  (4th)
  virtual QbResult GetPriority(uint32_t* value) = 0;         // 7  chosen here
  virtual QbResult GetCycleCount(uint64_t* value) = 0;       // 8  chosen here
  virtual QbResult Reserved9() = 0;                          // 9  chosen here
  virtual QbResult Reserved10() = 0;                         // 10 chosen here
  virtual QbResult Reserved11() = 0;                         // 11 chosen here
  virtual QbResult GetBarrierValue(uint32_t* value) = 0;     // 12 (10th)
  virtual QbResult GetTimeStamp32(uint32_t* value) = 0;      // 13 (11th)
  virtual QbResult Reserved14() = 0;                         // 14 chosen here
  virtual QbResult GetCpuId(uint32_t* cpu) = 0;              // 15 (13th)
};

// {0300002F}: a task's registry of ADS symbol blocks. A block is an
// additional symbol data block (six words, SymbolEntries, DatatypeEntries);
// the index group of each of its symbols is the object id of the object
// that owns the data, the index offset that object's parameter id. The task
// serves reads and writes of the symbols as parameter accesses of the owner.
// The block stays the caller's; it must live until it is removed.
struct ITaskSymbolRegistry : IBaseInterface {
  virtual QbResult AddSymbolBlock(const void* block) = 0;     // 3
  virtual QbResult RemoveSymbolBlock(const void* block) = 0;  // 4
};

struct ICyclicCaller;

// {03000010}: one cycle call. The caller is the task's ICyclicCaller that
// makes the call (no reference passed).
struct ICyclic : IBaseInterface {
  virtual QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) = 0;  // 3
};

// {03000011}: input and output calls of an I/O driver.
struct ICyclicIoDriver : IBaseInterface {
  virtual QbResult InputCycle(ITaskCycleInfo* task, uint64_t value1, uint64_t value2,
                              void* context) = 0;   // 3
  virtual QbResult OutputCycle(ITaskCycleInfo* task, uint64_t value1, uint64_t value2,
                               void* context) = 0;  // 4
};

// {0300001E}
struct ICyclicCaller : IBaseInterface {
  virtual QbResult AddModule(ICyclic* module, void* context, uint32_t sortValue,
                             uint64_t* cookie) = 0;   // 3
  virtual QbResult RemoveModule(uint64_t cookie) = 0;  // 4: waits for a running cycle to end
};

// {0300001F}
struct ICyclicIoCaller : IBaseInterface {
  virtual QbResult AddIoDriver(ICyclicIoDriver* driver, void* context, uint32_t sortValue,
                               uint64_t* cookie) = 0;    // 3
  virtual QbResult RemoveIoDriver(uint64_t cookie) = 0;  // 4: waits for a running cycle to end
};

// {02000010}: the real-time system object.
struct IRealtimeSystem : IBaseInterface {
  virtual QbResult QueryRuntimeFlag(uint32_t* value) = 0;   // 3 chosen here
  virtual QbResult GetSystemTime(uint64_t* ticks) = 0;      // 4 chosen here: 100-ns system time
  virtual QbResult GetCount(uint64_t* count) = 0;           // 5 chosen here: u64 cycle count
  virtual QbResult GetTimeStamp(int64_t* ticks) = 0;        // 6 chosen here: tasks' clock
  virtual QbResult ShortWait(uint32_t ticks) = 0;           // 7 chosen here: 100-ns ticks
  virtual QbResult Reserved8() = 0;                         // 8..19 chosen here
  virtual QbResult Reserved9() = 0;
  virtual QbResult Reserved10() = 0;
  virtual QbResult Reserved11() = 0;
  virtual QbResult Reserved12() = 0;
  virtual QbResult Reserved13() = 0;
  virtual QbResult Reserved14() = 0;
  virtual QbResult Reserved15() = 0;
  virtual QbResult Reserved16() = 0;
  virtual QbResult Reserved17() = 0;
  virtual QbResult Reserved18() = 0;
  virtual QbResult Reserved19() = 0;
  // 20: *inRealtime = 1 when the caller runs in a task's cycle, else 0.
  virtual QbResult IsRealtimeContext(uint32_t* inRealtime) = 0;
};

// Lock hooks handed out by the runtime: acquire and release. A release that
// answers nonzero has dealt with the interrupt state itself.
using QbLockHookAcquire = void (*)(void* argument);
using QbLockHookRelease = uint32_t (*)(void* argument);

// {02000102-...-E000-...}
struct IRealtimeLockProvider : IBaseInterface {
  virtual QbResult Reserved3() = 0;   // 3..16 chosen here
  virtual QbResult Reserved4() = 0;
  virtual QbResult Reserved5() = 0;
  virtual QbResult Reserved6() = 0;
  virtual QbResult Reserved7() = 0;
  virtual QbResult Reserved8() = 0;
  virtual QbResult Reserved9() = 0;
  virtual QbResult Reserved10() = 0;
  virtual QbResult Reserved11() = 0;
  virtual QbResult Reserved12() = 0;
  virtual QbResult Reserved13() = 0;
  virtual QbResult Reserved14() = 0;
  virtual QbResult Reserved15() = 0;
  virtual QbResult Reserved16() = 0;
  virtual QbResult GetLockHooks(QbLockHookAcquire* acquire, QbLockHookRelease* release) = 0;  // 17
};

// {02000102-...-E002-...}: held by the module while attached; nothing calls it.
struct IRealtimeSystemExt : IBaseInterface {
  virtual QbResult GetVersion(uint32_t* version) = 0;  // 3 chosen here
};

// {7BB0E13A-...}
struct IExceptionReport : IBaseInterface {
  virtual QbResult ReportException(const void* information) = 0;  // 3 chosen here
};

// {D43251D7-...}: barriers between tasks. The cookie names a registration.
// A barrier registered for count tasks lets its waiters go when count of its
// participants (added by their barrier values) have arrived. WaitSecond waits
// like Wait. Removing a task or unregistering waits for the cycles of the
// tasks concerned to end.
struct ITaskBarrierService : IBaseInterface {
  virtual QbResult Register(uint64_t* cookie, uint32_t count, uint32_t flags) = 0;  // 3
  virtual QbResult Unregister(uint64_t cookie) = 0;                                 // 4
  virtual QbResult Wait(uint64_t cookie, uint32_t context) = 0;                     // 5
  virtual QbResult WaitSecond(uint64_t cookie, uint32_t context) = 0;               // 6
  virtual QbResult AddTask(uint64_t cookie, uint32_t barrierValue) = 0;             // 7
  virtual QbResult RemoveTask(uint64_t cookie, uint32_t barrierValue) = 0;          // 8
  virtual QbResult Further1(uint64_t cookie, uint32_t value) = 0;                   // 9
  virtual QbResult Further2(uint64_t cookie, uint32_t value) = 0;                   // 10
};

// {5D840E93-...}
struct IBarrierExtension : IBaseInterface {
  virtual QbResult Wait(uint64_t cookie, uint32_t argument, uint32_t context) = 0;        // 3
  virtual QbResult WaitSecond(uint64_t cookie, uint32_t argument, uint32_t context) = 0;  // 4
};
