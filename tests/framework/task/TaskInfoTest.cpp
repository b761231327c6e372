#include <gtest/gtest.h>

#include "FakeTask.h"
#include "framework/task/TaskInfo.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using qbtest::FakeTask;

namespace {

// The returned interface carries a reference that the caller must release. A failed lookup is
// reported but does not stop the test.
ITaskObject* TaskInterface(qbstandin::Runtime& runtime, uint32_t id) {
  void* out = nullptr;
  EXPECT_EQ(runtime.server.GetObjectInterface(id, IID_ITaskObject, &out), QB_OK);
  return static_cast<ITaskObject*>(out);
}

TEST(TaskInfo, ReadsTheValuesOfAStandInTask) {
  qbstandin::Runtime runtime;
  ASSERT_NE(runtime.CreateTask({0x02010010, "Task1", 250000, 3, 17}), nullptr);
  ITaskObject* task = TaskInterface(runtime, 0x02010010);
  TaskInfo info;
  EXPECT_EQ(TaskInfo::ReadCycleTime(info, task), QB_OK);
  EXPECT_EQ(info.cycleTimeUs, 250u);
  EXPECT_FLOAT_EQ(info.cycleTimeSeconds, 0.00025f);
  EXPECT_EQ(info.cpuId, 3u);
  EXPECT_EQ(info.valueC, 17u);  // the stand-in answers its priority
  EXPECT_EQ(TaskInfo::ReadPair(info, task), QB_OK);
  task->Release();
}

TEST(TaskInfo, CycleTimesInWholeMicroseconds) {
  struct Case {
    uint32_t ns;
    QbResult result;
    uint32_t us;
  };
  // Nanoseconds are divided by 1000 and cut off, so 1999 gives 1 and 999 would give 0, which is
  // refused.
  const Case cases[] = {
      {250000, QB_OK, 250},
      {1999, QB_OK, 1},
      {1000, QB_OK, 1},
      {999, QB_DEV_INVALIDVALUE, 7},  // below 1 µs: refused, the record keeps its value
      {0, QB_DEV_INVALIDVALUE, 7},
  };
  for (const Case& c : cases) {
    FakeTask task;
    task.cycleTimeNs = c.ns;
    TaskInfo info;
    // A value no case produces, so an untouched record can be told from a written one.
    info.cycleTimeUs = 7;
    EXPECT_EQ(TaskInfo::ReadCycleTime(info, &task), c.result) << c.ns;
    EXPECT_EQ(info.cycleTimeUs, c.us) << c.ns;
  }
}

TEST(TaskInfo, AFailedCycleTimeReadFailsEvenWhenTheCpuIdReadSucceeds) {
  FakeTask task;
  task.cpuId = 2;
  task.cycleTimeResult = QB_E_FAIL;
  TaskInfo info;
  info.cycleTimeUs = 250;
  info.cycleTimeSeconds = 0.00025f;
  EXPECT_EQ(TaskInfo::ReadCycleTime(info, &task), QB_E_FAIL);
  EXPECT_EQ(info.cycleTimeUs, 250u);
  EXPECT_FLOAT_EQ(info.cycleTimeSeconds, 0.00025f);
  EXPECT_EQ(info.cpuId, 2u);
}

// The three reads are all attempted and a later failure replaces an earlier one: with a, b and c
// all failing, the result is c.
TEST(TaskInfo, ResultPriorities) {
  struct Case {
    QbResult cpu, cycle, valueC, expected;
  };
  const QbResult a = QbDeviceError(0x21), b = QbDeviceError(0x22), c = QbDeviceError(0x23);
  const Case cases[] = {
      {QB_OK, QB_OK, QB_OK, QB_OK},
      {a, QB_OK, QB_OK, a},  // a failed CPU id read fails the read, cycle time still taken
      {a, b, QB_OK, b},
      {QB_OK, QB_OK, c, c},
      {a, b, c, c},
  };
  for (const Case& k : cases) {
    FakeTask task;
    task.cpuIdResult = k.cpu;
    task.cycleTimeResult = k.cycle;
    task.valueCResult = k.valueC;
    TaskInfo info;
    EXPECT_EQ(TaskInfo::ReadCycleTime(info, &task), k.expected);
    // A new record starts at 0, which is what remains after a failed read.
    EXPECT_EQ(info.cycleTimeUs, QbSucceeded(k.cycle) ? 250u : 0u);
    EXPECT_EQ(info.cpuId, 0u);  // the fake answers 0, or garbage when failing
  }
}

TEST(TaskInfo, ReadPair) {
  FakeTask task;
  task.valueA = 11;
  task.valueB = 22;
  TaskInfo info;
  EXPECT_EQ(TaskInfo::ReadPair(info, &task), QB_OK);
  EXPECT_EQ(info.valueA, 11u);
  EXPECT_EQ(info.valueB, 22u);

  // The values are stored one by one: the new 33 is kept although the second read fails, and
  // valueB stays 22 instead of taking the fake's garbage.
  task.valueA = 33;
  task.valueBResult = QB_E_FAIL;
  EXPECT_EQ(TaskInfo::ReadPair(info, &task), QB_E_FAIL);
  EXPECT_EQ(info.valueA, 33u);
  EXPECT_EQ(info.valueB, 22u);

  task.valueBResult = QB_OK;
  task.valueAResult = QB_E_NOTIMPL;
  EXPECT_EQ(TaskInfo::ReadPair(info, &task), QB_E_NOTIMPL);
}

TEST(TaskInfo, NullTask) {
  TaskInfo info;
  EXPECT_EQ(TaskInfo::ReadCycleTime(info, nullptr), QB_E_POINTER);
  EXPECT_EQ(TaskInfo::ReadPair(info, nullptr), QB_E_POINTER);
}

}  // namespace
