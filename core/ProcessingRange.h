// Processing ranges: which consecutive rows of a table a task works on.
//
// A range is a u32 with the first row in bits 0-15 and the last row in bits
// 16-31, both inclusive. The module and mover tables keep one TaskRange per
// run of consecutive rows of one task, grouped by task in task-list order and
// ascending within a task; the processing lines read them to find their rows.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

using ProcessingRange = uint32_t;

constexpr ProcessingRange MakeProcessingRange(uint32_t first, uint32_t last) {
  return (first & 0xFFFFu) | (last << 16);
}
constexpr uint32_t FirstRowOf(ProcessingRange range) { return range & 0xFFFFu; }
constexpr uint32_t LastRowOf(ProcessingRange range) { return range >> 16; }

// {task object id, range}: the 64-bit pair the tables list.
struct TaskRange {
  uint32_t taskObjectId;
  ProcessingRange range;
};
static_assert(sizeof(TaskRange) == 8);

inline constexpr uint16_t kNoTaskOrdinal = 0xFFFF;

// The position of the task id in the list (its task ordinal), kNoTaskOrdinal
// when absent.
inline uint16_t FindTaskOrdinalIn(const SdkVector<uint32_t>& tasks, uint32_t taskObjectId) {
  for (uint64_t i = 0; i < tasks.Size() && i < kNoTaskOrdinal; ++i) {
    if (tasks[i] == taskObjectId) return static_cast<uint16_t>(i);
  }
  return kNoTaskOrdinal;
}

// Appends the task id unless the list has it already.
inline void AddTaskOnce(SdkVector<uint32_t>& tasks, uint32_t taskObjectId) {
  if (FindTaskOrdinalIn(tasks, taskObjectId) == kNoTaskOrdinal) tasks.PushBack(taskObjectId);
}

// For each task t of the list, walks the rows and appends one pair per run
// of consecutive rows whose task (taskOfRow[row]) is the task: pairs grouped
// by task in task-list order, ascending within a task.
inline void ComputeTaskRanges(const SdkVector<uint32_t>& taskOfRow, const SdkVector<uint32_t>& tasks,
                              SdkVector<TaskRange>& ranges) {
  const uint64_t rowCount = taskOfRow.Size();
  for (uint32_t task : tasks) {
    bool inRun = false;
    uint32_t first = 0;
    for (uint32_t row = 0; row < rowCount; ++row) {
      if (taskOfRow[row] == task) {
        if (!inRun) first = row;
        inRun = true;
      } else if (inRun) {
        inRun = false;
        ranges.PushBack(TaskRange{task, MakeProcessingRange(first, row - 1)});
      }
    }
    if (inRun) ranges.PushBack(TaskRange{task, MakeProcessingRange(first, static_cast<uint32_t>(rowCount - 1))});
  }
}

// Hands every row to bind(row, task ordinal), task by task in task-list
// order and ascending within a task: the order in which the ranges list
// the rows.
template <typename Bind>
void BindRowsByTask(const SdkVector<uint32_t>& taskOfRow, const SdkVector<uint32_t>& tasks, Bind bind) {
  for (uint64_t t = 0; t < tasks.Size(); ++t) {
    for (uint32_t row = 0; row < taskOfRow.Size(); ++row) {
      if (taskOfRow[row] == tasks[t]) bind(row, static_cast<uint32_t>(t));
    }
  }
}

}  // namespace QbIoKyr
