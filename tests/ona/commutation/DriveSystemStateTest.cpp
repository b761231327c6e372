// The Ona drive system's line records and master pass: counting per line,
// the fold of all lines' drive states into the overall state by operating
// mode, the mover summary over lines, and the logger with its null default.
#include <gtest/gtest.h>

#include <initializer_list>

#include "ona/OnaCommutation.h"

namespace {

using namespace QbIoKyr;

TEST(OnaDriveSystem, LineRecordsSizedByTheLargerCountAndKept) {
  OnaCommutation drive;
  drive.ResizeLineRecords(1, 3);  // a line with movers and no modules still has its record
  ASSERT_EQ(drive.LineCount(), 3u);
  drive.CountLineState(2, 7);
  drive.CountLineState(3, 7);   // past the records: ignored
  drive.CountLineState(0, 8);   // no such drive state: ignored
  drive.ResizeLineRecords(2, 2);  // smaller: kept as they are
  ASSERT_EQ(drive.LineCount(), 3u);
  EXPECT_EQ(drive.Line(2)->driveStates.counts[7], 1u);
  EXPECT_EQ(drive.Line(3), nullptr);
  drive.UpdateState(0);
  EXPECT_EQ(drive.DriveStateSummary().counts[7], 1u);
  EXPECT_EQ(drive.DriveStateSummary().counts[0], 0u);
}

struct StateCase {
  uint32_t mode;
  std::initializer_list<uint32_t> driveStates;  // counted on lines 0 and 1 alternately
  uint32_t moverLevel;                          // one mover asking for this level (0: none)
  uint32_t expected;
};

TEST(OnaDriveSystem, OverallStateByOperatingMode) {
  const StateCase cases[] = {
      {0, {}, 0, 0},           // nothing counted
      {0, {7, 6, 7}, 5, 6},    // lowest drive state present
      {0, {4, 2}, 5, 2},
      {1, {4, 4}, 0, 0},       // no mover command
      {1, {4, 4}, 5, 7},       // enable operation leads to operation enabled
      {2, {7}, 4, 6},          // switch on
      {2, {7}, 3, 5},          // shutdown
      {1, {7}, 2, 4},          // disable voltage or quick stop
      {2, {7}, 1, 4},          // fault reset
  };
  for (const StateCase& c : cases) {
    OnaCommutation drive;
    drive.ResizeLineRecords(2, 2);
    uint32_t line = 0;
    for (uint32_t state : c.driveStates) drive.CountLineState(line++ % 2, state);
    StateCounter6 movers;
    if (c.moverLevel) movers.counts[c.moverLevel] = 1;
    drive.Line(1)->moverStates.Publish(movers);
    drive.UpdateState(c.mode);
    EXPECT_EQ(drive.OverallState(), c.expected) << "mode " << c.mode << " level " << c.moverLevel;
    // The fold cleared every line's drive-state counters.
    for (uint32_t i = 0; i < 2; ++i)
      for (uint32_t count : drive.Line(i)->driveStates.counts) EXPECT_EQ(count, 0u);
  }
}

TEST(OnaDriveSystem, SummaryAddsEveryLine) {
  OnaCommutationLegacy drive;
  EXPECT_EQ(drive.Tables().GetKind(), OnaCommutationTables::Kind::Legacy);
  drive.ResizeLineRecords(3, 0);
  StateCounter6 a, b;
  a.counts[5] = 2;
  a.counts[1] = 1;
  b.counts[5] = 3;
  drive.Line(0)->moverStates.Publish(a);
  drive.Line(2)->moverStates.Publish(b);
  const StateCounter6 sum = drive.Summary();
  EXPECT_EQ(sum.counts[5], 5u);
  EXPECT_EQ(sum.counts[1], 1u);
  EXPECT_EQ(sum.counts[3], 0u);
}

TEST(OnaDriveSystem, LoggerDefaultsToTheNullLogger) {
  OnaCommutation drive;
  ObjectLogger* nullLogger = drive.Logger();
  ASSERT_NE(nullLogger, nullptr);
  NullObjectLogger other;
  drive.SetLogger(&other);
  EXPECT_EQ(drive.Logger(), &other);
  drive.SetLogger(nullptr);
  EXPECT_EQ(drive.Logger(), nullLogger);
}

}  // namespace

namespace {

using namespace QbIoKyr;

TEST(OnaDriveSystem, RequestQueuesLaidOutPerModuleAndEmptiedByRange) {
  OnaCommutation drive;
  const uint32_t capacities[] = {2, 0, 3, 2};
  ASSERT_TRUE(drive.AllocateRequestQueues(capacities, 4));
  for (uint16_t k = 0; k < 4; ++k) {
    ModuleRequestQueue* queue = drive.GetRequestQueue(k);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->capacity, capacities[k]);
    EXPECT_EQ(queue->Held(), 0u);
  }
  EXPECT_EQ(drive.GetRequestQueue(4), nullptr);
  // Fill each queue past its capacity: the surplus is dropped.
  for (uint16_t k = 0; k < 4; ++k)
    for (uint32_t i = 0; i < 4; ++i)
      if (MoverRequest* slot = drive.GetRequestQueue(k)->Reserve()) *slot = {0, float(i), 0.0f, 1.0f};
  EXPECT_EQ(drive.GetRequestQueue(2)->Held(), 3u);
  EXPECT_EQ(drive.GetRequestQueue(2)->entries[2].position, 2.0f);
  EXPECT_EQ(drive.GetRequestQueue(1)->Held(), 0u);
  // Rows 0 and 2 only: row 3 keeps its requests; rows past the modules are
  // ignored.
  const ProcessingRange ranges[] = {MakeProcessingRange(0, 0), MakeProcessingRange(2, 2)};
  drive.ResetRequestQueues(ranges, 2);
  EXPECT_EQ(drive.GetRequestQueue(0)->Held(), 0u);
  EXPECT_EQ(drive.GetRequestQueue(2)->Held(), 0u);
  EXPECT_EQ(drive.GetRequestQueue(3)->Held(), 2u);
  const ProcessingRange past[] = {MakeProcessingRange(3, 9)};
  drive.ResetRequestQueues(past, 1);
  EXPECT_EQ(drive.GetRequestQueue(3)->Held(), 0u);
  // Laid out again for fewer modules.
  ASSERT_TRUE(drive.AllocateRequestQueues(capacities, 1));
  EXPECT_EQ(drive.GetRequestQueue(1), nullptr);
}

TEST(OnaDriveSystem, OwnerAnswersFromTheTablesAndTheirRecord) {
  OnaCommutation drive;
  OnaCommutationConfig config;
  config.Setting7 = 12.5f;
  config.Setting8 = 2.0f;
  config.Setting9 = 100.0f;
  ASSERT_TRUE(drive.Tables().SetRange(config));
  OnaDriveOwner* owner = &drive;
  EXPECT_EQ(owner->GetCurrentLimit(), 12.5f);
  EXPECT_EQ(owner->GetCurrentScale(), 2.0f);
  EXPECT_EQ(owner->GetCommutationOffset(), 100.0f);
  const float middle = 0.5f * (drive.Tables().RangeBegin() + drive.Tables().RangeEnd());
  float factor = -1.0f, angle = -1.0f;
  drive.Tables().Evaluate(middle, &factor, &angle, OnaCommutationTables::kEvaluateMode);
  const OnaCommutationValue value = owner->Evaluate(middle, OnaModuleDrive::kCommutationMode);
  EXPECT_EQ(value.factor, factor);
  EXPECT_EQ(value.angle, angle);
  EXPECT_GT(value.factor, 0.0f);
  const OnaCommutationValue outside = owner->Evaluate(drive.Tables().RangeEnd() + 50.0f, 2);
  EXPECT_EQ(outside.factor, 0.0f);
  const OnaCommutationValue otherMode = owner->Evaluate(middle, 1);
  EXPECT_EQ(otherMode.factor, 0.0f);
  EXPECT_EQ(otherMode.angle, 0.0f);
}

}  // namespace
