// Where the operations appended to the member interfaces stand, and the
// layout of the LYP module record that the LYP module system reads field by
// field.
#include <gtest/gtest.h>

#include <cstddef>

#include "common/VtableSlot.h"
#include "modules/LypModuleRecord.h"
#include "modules/support/ModuleTestSupport.h"

namespace moduletest {
namespace {

using testslots::ExpectSlots;

// Pins each operation to its number in the virtual table. Declaring a new virtual function ahead
// of these shifts the later ones and fails here. The two evaluation interfaces do not share
// numbers for the same operation: ProcessSensors is 9 for the encoder and 15 for the hall setup,
// and from GetTeachingDataSize on the distance grows from 6 to 7, because PreparePositionRecord
// stands in between at 19.
TEST(MemberSlots, AppendedOperationsFollowTheLandedOnes) {
  ExpectSlots({SLOT(ModuleDriveLink, ReportMonitor, 4), SLOT(ModuleDriveLink, SimulateDriveFault, 5),
               SLOT(EncoderEvaluationSetup, HoldTableAndChain, 8), SLOT(EncoderEvaluationSetup, ProcessSensors, 9),
               SLOT(EncoderEvaluationSetup, DetectMover, 10), SLOT(EncoderEvaluationSetup, HandOverMover, 11),
               SLOT(EncoderEvaluationSetup, EvaluateMoverPosition, 12),
               SLOT(EncoderEvaluationSetup, GetTeachingDataSize, 13), SLOT(EncoderEvaluationSetup, StartTeaching, 14),
               SLOT(EncoderEvaluationSetup, FinishTeaching, 15), SLOT(EncoderEvaluationSetup, SetTeachingData, 16),
               SLOT(EncoderEvaluationSetup, ExportTeachingData, 17),
               SLOT(EncoderEvaluationSetup, ResetTeachingData, 18),
               SLOT(EncoderEvaluationSetup, CheckTeachingValues, 19), SLOT(HallEvaluationSetup, GetFitModel, 14),
               SLOT(HallEvaluationSetup, ProcessSensors, 15), SLOT(HallEvaluationSetup, DetectMover, 16),
               SLOT(HallEvaluationSetup, HandOverMover, 17), SLOT(HallEvaluationSetup, EvaluateMoverPosition, 18),
               SLOT(HallEvaluationSetup, PreparePositionRecord, 19), SLOT(HallEvaluationSetup, GetTeachingDataSize, 20),
               SLOT(HallEvaluationSetup, StartTeaching, 21), SLOT(HallEvaluationSetup, FinishTeaching, 22),
               SLOT(HallEvaluationSetup, SetTeachingData, 23), SLOT(HallEvaluationSetup, ExportTeachingData, 24),
               SLOT(HallEvaluationSetup, ResetTeachingData, 25), SLOT(HallEvaluationSetup, CheckTeachingValues, 26),
               SLOT(HallEvaluationSetup, RestartCollection, 27), SLOT(LypModuleOwner, GetLogger, 0),
               SLOT(LypModuleOwner, ValueByHandle, 1), SLOT(LypModuleOwner, QueueLogByHandle, 2)});
  // A virtual destructor would take table entries of its own and, if declared first, move
  // GetLogger off 0. Without one, an owner must not be deleted through this interface.
  static_assert(std::is_abstract_v<LypModuleOwner> && !std::has_virtual_destructor_v<LypModuleOwner>);
}

// The offsets are checked while compiling, so a moved or resized field stops the build; only the
// starting values at the end are checked at run time.
TEST(MemberSlots, LypModuleRecordLayout) {
  static_assert(offsetof(LypModuleInternal, owner) == 0);
  static_assert(offsetof(LypModuleInternal, blockGroup) == 8);
  static_assert(offsetof(LypModuleInternal, module) == 16);
  // Four fields two bytes apart fill 24 to 31, so the first area pointer follows at 32 without a
  // gap.
  static_assert(offsetof(LypModuleInternal, moduleListIndex) == 24);
  static_assert(offsetof(LypModuleInternal, lypModuleIndex) == 26);
  static_assert(offsetof(LypModuleInternal, lastStatus) == 28);
  static_assert(offsetof(LypModuleInternal, snapshotSequence) == 30);
  // The eleven area pointers in the order the module writes them.
  static_assert(offsetof(LypModuleInternal, actCoilCurrent1) == 32);
  // Each pointer takes eight bytes, so the one at index n, counted from zero, stands at 32 + 8 *
  // n: control, index 9, at 104.
  static_assert(offsetof(LypModuleInternal, actCoilCurrent2) == 40);
  static_assert(offsetof(LypModuleInternal, actValues1) == 48);
  static_assert(offsetof(LypModuleInternal, actValues2) == 56);
  static_assert(offsetof(LypModuleInternal, setValues1) == 64);
  static_assert(offsetof(LypModuleInternal, setValues2) == 72);
  static_assert(offsetof(LypModuleInternal, actData) == 80);
  static_assert(offsetof(LypModuleInternal, setData) == 88);
  static_assert(offsetof(LypModuleInternal, status) == 96);
  static_assert(offsetof(LypModuleInternal, control) == 104);
  static_assert(offsetof(LypModuleInternal, controlCopy) == 112);
  // Directly after the eleven pointers: 32 + 11 * 8 = 120.
  static_assert(offsetof(LypModuleInternal, antennas) == 120);
  static_assert(sizeof(OnaPositionRecord) == 12 && offsetof(OnaPositionRecord, score) == 8);
  // Declared without an initialiser on purpose of the check: the null pointers and the zero count
  // have to come from the record type itself.
  LypModuleInternal record;
  EXPECT_EQ(record.module, nullptr);
  EXPECT_EQ(record.controlCopy, nullptr);
  EXPECT_EQ(record.antennaCount, 0u);
}

}  // namespace
}  // namespace moduletest
