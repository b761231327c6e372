// The module pass of the Ona drive system with a part reset: a faulted
// module of a part whose reset is pending is reset (0x80) although no mover
// asks for it, until the part has stepped its reset through.
#include <gtest/gtest.h>

#include "ona/OnaCommutation.h"
#include "signals/DriveStatus.h"
#include "signals/drive/DriveFixtures.h"
#include "track/part/TrackModelWorld.h"

namespace {

using namespace QbIoKyr;

class DriveSystemPartReset : public trackmodeltest::TrackModelWorld {};

TEST_F(DriveSystemPartReset, AFaultedModuleOfAPartWithAPendingResetIsReset) {
  Core::Part* part = CreatePart(0x05000001);
  ASSERT_NE(part, nullptr);
  AddModule(part, 250.0);
  ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_OP), QB_OK);
  unit->GetConfig()->PartResetEnabled = 1;

  drivetest::DriveFixtureModule module;
  module.typeCode = 1025;
  module.part = part;
  uint16_t status = 0x0008, control = 0x5A5A, angle = 0, torque = 0;  // fault
  OnaCommutation drive;
  drive.ResizeLineRecords(1, 1);
  drive.EnsureDriveRecords(1);
  drive.DriveRecord(0)->SetDataPointers(&status, &control, &angle, &torque);
  drive.DriveRecord(0)->Attach(&module, 0);
  const ProcessingRange range = MakeProcessingRange(0, 0);
  for (uint32_t i = 0; i <= kStatusSettledCount; ++i) drive.UpdateDriveStates(0, &range, 1, nullptr);
  ASSERT_EQ(drive.DriveRecord(0)->DriveState(), StateCounter6::kDriveStateFault);

  // No mover counted, no reset pending: the voltage stays off.
  drive.DriveModules(0, &range, 1);
  EXPECT_EQ(control, 0x00);
  ASSERT_EQ(part->SetObjPara(Core::kPidPartReset, 0, nullptr, 0), QB_OK);
  ASSERT_EQ(part->ResetPending(), 1u);
  drive.DriveModules(0, &range, 1);
  EXPECT_EQ(control, 0x80);
  // The master line steps the reset through in two cycles.
  PartInterface* view = Core::Part::ViewOf(part);
  view->StepResetRequest();
  drive.DriveModules(0, &range, 1);
  EXPECT_EQ(control, 0x80);
  view->StepResetRequest();
  ASSERT_EQ(part->ResetPending(), 0u);
  drive.DriveModules(0, &range, 1);
  EXPECT_EQ(control, 0x00);
}

}  // namespace
