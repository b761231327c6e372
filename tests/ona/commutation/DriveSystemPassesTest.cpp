// The Ona drive system's module passes over fixture modules: status decode
// counted per line, drive commands from the drive states and all lines'
// mover counters, and the queued requests written in ascending position.
#include <gtest/gtest.h>

#include "ona/OnaCommutation.h"
#include "signals/DriveStatus.h"
#include "signals/drive/DriveFixtures.h"

namespace {

using namespace QbIoKyr;
using drivetest::DriveFixtureModule;

struct Words {
  uint16_t status = 0, control = 0x5A5A, angle = 0x5A5A, torque = 0x5A5A;
};

class DrivePasses : public ::testing::Test {
 protected:
  void SetUp() override {
    OnaCommutationConfig config;
    config.Setting7 = 10.0f;
    ASSERT_TRUE(drive.Tables().SetRange(config));
    drive.ResizeLineRecords(2, 2);
    const uint32_t capacities[] = {2, 2};
    ASSERT_TRUE(drive.AllocateRequestQueues(capacities, 2));
    drive.EnsureDriveRecords(2);
    for (uint32_t k = 0; k < 2; ++k) {
      modules[k].typeCode = 1025;
      OnaModuleDrive* record = drive.DriveRecord(k);
      record->SetDataPointers(&words[k].status, &words[k].control, &words[k].angle, &words[k].torque);
      ASSERT_TRUE(record->Attach(&modules[k], k));
    }
  }
  // Lets both status words settle and decode them.
  void Settle() {
    for (uint32_t i = 0; i < kStatusSettledCount + 1; ++i) {
      drive.UpdateDriveStates(0, &line0, 1, nullptr);
      drive.UpdateDriveStates(1, &line1, 1, nullptr);
    }
  }
  void MoverLevel(uint32_t level) {
    StateCounter6 movers;
    if (level) movers.counts[level] = 1;
    drive.Line(0)->moverStates.Publish(movers);
  }

  OnaCommutation drive;
  DriveFixtureModule modules[2];
  Words words[2];
  const ProcessingRange line0 = MakeProcessingRange(0, 0);
  const ProcessingRange line1 = MakeProcessingRange(1, 1);
};

TEST_F(DrivePasses, ControlWordsFromDriveStateAndMoverCommand) {
  struct Case {
    uint16_t status;
    uint32_t level;
    uint16_t control;
  };
  const Case cases[] = {
      {0x0040, 0, 0x00},  // no mover counted: voltage disabled
      {0x0040, 5, 0x06},  // switch on disabled, enable operation asked: shutdown
      {0x0021, 5, 0x07},  // ready to switch on: switch on
      {0x0023, 5, 0x0F},  // switched on: enable operation
      {0x0027, 3, 0x06},  // shutdown asked of an enabled drive
      {0x0008, 5, 0x00},  // fault, no reset asked, no part reset
      {0x0008, 1, 0x80},  // fault reset asked
      {0x0027, 2, 0x02},  // disable voltage or quick stop: quick stop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    words[0].status = words[1].status = c.status;
    Settle();
    MoverLevel(c.level);
    // Line 1 drives its module from line 0's mover counts as well.
    drive.DriveModules(1, &line1, 1);
    EXPECT_EQ(words[1].control, c.control);
    drive.DriveModules(0, &line0, 1);
    EXPECT_EQ(words[0].control, c.control);
  }
}

TEST_F(DrivePasses, DriveStatesCountedPerLineAndFolded) {
  words[0].status = 0x0027;
  words[1].status = 0x0040;
  drive.UpdateDriveStates(0, &line0, 1, nullptr);  // not settled yet: state 0
  drive.UpdateState(0);
  EXPECT_EQ(drive.OverallState(), 0u);
  Settle();
  drive.UpdateState(0);  // folds the cycles before the decode settled (state 0)
  drive.UpdateDriveStates(0, &line0, 1, nullptr);
  drive.UpdateDriveStates(1, &line1, 1, nullptr);
  drive.UpdateState(0);  // mode 0: the lowest drive state present
  EXPECT_EQ(drive.OverallState(), 4u);
  EXPECT_EQ(drive.DriveStateSummary().counts[7], 1u);
  EXPECT_EQ(drive.DriveStateSummary().counts[4], 1u);
  EXPECT_EQ(drive.DriveStateSummary().counts[0], 0u);
  MoverLevel(4);
  Settle();
  drive.UpdateState(1);  // mode 1: where the highest command leads
  EXPECT_EQ(drive.OverallState(), 6u);
}

TEST_F(DrivePasses, RequestsWrittenInAscendingPositionLastStands) {
  words[0].status = kDriveStatusOperationEnabled;
  Settle();
  MoverLevel(5);
  ModuleRequestQueue* queue = drive.GetRequestQueue(0);
  *queue->Reserve() = drivetest::Request(12.0f, 2.0f);
  *queue->Reserve() = drivetest::Request(3.0f, 1.0f);
  drive.DriveModules(0, &line0, 1);
  ASSERT_EQ(queue->Held(), 2u);
  EXPECT_EQ(queue->entries[0].position, 3.0f);
  EXPECT_EQ(queue->entries[1].position, 12.0f);
  const uint16_t angle = words[0].angle, torque = words[0].torque;
  // The same words as the 12.0 request written alone.
  words[0].angle = words[0].torque = 0;
  drive.DriveRecord(0)->WriteCurrentOutput(drivetest::Request(12.0f, 2.0f));
  EXPECT_EQ(words[0].angle, angle);
  EXPECT_EQ(words[0].torque, torque);
  words[0].angle = words[0].torque = 0;
  drive.DriveRecord(0)->WriteCurrentOutput(drivetest::Request(3.0f, 1.0f));
  EXPECT_NE(words[0].torque, torque);
  // Emptied by the next input pass.
  drive.ResetRequestQueues(&line0, 1);
  EXPECT_EQ(queue->Held(), 0u);
}

}  // namespace
