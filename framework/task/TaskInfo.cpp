/*
 * Copies values from a task object into a record, going on to the next read after one fails.
 */
#include "framework/task/TaskInfo.h"

namespace QbIoKyr {

QbResult TaskInfo::ReadCycleTime(TaskInfo& record, ITaskObject* task) {
  if (!task) return QB_E_POINTER;
  uint32_t cpu = 0;
  QbResult result = task->GetCpuId(&cpu);
  if (QbSucceeded(result)) record.cpuId = cpu;

  uint32_t nanoseconds = 0;
  QbResult cycleResult = task->GetCycleTime(&nanoseconds);
  // Whole microseconds are kept: 999 ns gives 0 and is refused, 1999 ns gives 1.
  if (QbSucceeded(cycleResult) && nanoseconds / 1000 == 0) cycleResult = QB_DEV_INVALIDVALUE;
  if (QbSucceeded(cycleResult)) {
    record.cycleTimeUs = nanoseconds / 1000;
    // Derived from the truncated microseconds, so both forms agree: 1999 ns is stored as 1 and
    // 0.000001.
    record.cycleTimeSeconds = static_cast<float>(record.cycleTimeUs * 1e-6);
  } else {
    result = cycleResult;
  }

  uint32_t valueC = 0;
  const QbResult valueCResult = task->GetValueC(&valueC);
  if (QbSucceeded(valueCResult)) record.valueC = valueC;
  return QbFailed(valueCResult) ? valueCResult : result;
}

QbResult TaskInfo::ReadPair(TaskInfo& record, ITaskObject* task) {
  if (!task) return QB_E_POINTER;
  uint64_t a = 0, b = 0;
  const QbResult result = task->GetValueA(&a);
  if (QbSucceeded(result)) record.valueA = a;
  const QbResult resultB = task->GetValueB(&b);
  if (QbSucceeded(resultB)) record.valueB = b;
  return QbFailed(resultB) ? resultB : result;
}

}  // namespace QbIoKyr
