// TaskInfo: the values a processing line reads from its task object.
#pragma once

#include <cstdint>

#include "qb/QbTasks.h"

namespace QbIoKyr {

struct TaskInfo {
  uint64_t valueA = 0;  // refreshed by ReadPair
  uint64_t valueB = 0;  // refreshed by ReadPair
  uint32_t cpuId = 0;
  float cycleTimeSeconds = 0.0f;
  uint32_t cycleTimeUs = 0;
  uint32_t valueC = 0;

  // Reads the CPU id, the cycle time (kept as whole microseconds and as
  // seconds) and value C. Each value is stored only when its read succeeds.
  // A cycle time below 1 µs is refused with QB_DEV_INVALIDVALUE and the
  // record keeps its cycle time: every user divides by it. Answers value C's
  // failure, else the cycle time's, else the CPU id's, else 0; a null task
  // gives QB_E_POINTER.
  static QbResult ReadCycleTime(TaskInfo& record, ITaskObject* task);

  // Refreshes values A and B; answers B's failure, else A's result.
  static QbResult ReadPair(TaskInfo& record, ITaskObject* task);
};

}  // namespace QbIoKyr
