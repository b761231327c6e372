// Where the operations of the module classes and of their areas and members
// stand in their tables: callers everywhere use them by position.
#include <gtest/gtest.h>

#include "common/VtableSlot.h"
#include "modules/support/ModuleTestSupport.h"

namespace moduletest {
namespace {

using testslots::AdjustmentOf;
using testslots::ExpectSlots;
using testslots::SlotOf;

using Standard = StandardModule<MT0002_TypeInfo>;
using Lyp = StandardModule<MT0016_TypeInfo>;
using Hall = HallModule<MT0257_TypeInfo>;
using Ona = OnaModule<OnaModule_TypeInfo>;

// Fixes the virtual table positions of chosen operations, so that a virtual function inserted,
// removed or moved in a class fails here instead of making a call by position land on a neighbour.
// The tests share one pattern: entries of class, operation and expected position go to ExpectSlots
// in a single call. The module classes come first, then the data area, then the interfaces of the
// members, where a compile-time check is added.
TEST(ModuleSlots, PrimaryOperationsOfTheModuleClasses) {
  // The positions are a selection with gaps, so a change behind the highest one, 42, goes
  // unnoticed. GetRawParameter is at 31 in both Standard and Lyp, SetScaledValue at 42 in both
  // Standard and Ona: one number has to serve different module types.
  ExpectSlots({SLOT(Standard, Destroy, 14), SLOT(Standard, SetObjStatePI, 30),
               SLOT(Standard, GetRawParameter, 31), SLOT(Standard, SetRawParameter, 32),
               SLOT(Standard, SetScaledValue, 42), SLOT(Lyp, GetRawParameter, 31),
               SLOT(Hall, GetMaxPosition, 39), SLOT(Ona, SetScaledValue, 42)});
  // The pointer operations of the data interfaces take no slot of the
  // primary interface.
  EXPECT_EQ(SlotOf(&Standard::GetDataAreaPointer), SIZE_MAX);
  EXPECT_EQ(SlotOf(&Standard::GetObjParaPtr), SIZE_MAX);
}

TEST(ModuleSlots, DataAreaOperationsInTableOrder) {
  // Positions 0 to 17 are listed without a gap, so swapping two operations or inserting one among
  // them breaks at least one entry. An operation added after UnbindThrough leaves the list valid.
  ExpectSlots({SLOT(DataArea, Destroy, 0), SLOT(DataArea, GetElementCount, 1), SLOT(DataArea, GetFlags, 2),
               SLOT(DataArea, ChangeFlags, 3), SLOT(DataArea, SetFlags, 4), SLOT(DataArea, GetLink, 5),
               SLOT(DataArea, SetLinks, 6), SLOT(DataArea, SetLink, 7), SLOT(DataArea, GetName, 8),
               SLOT(DataArea, GetTypeName, 9), SLOT(DataArea, SetTypeName, 10), SLOT(DataArea, GetId, 11),
               SLOT(DataArea, GetData, 12), SLOT(DataArea, IsBound, 13), SLOT(DataArea, Bind, 14),
               SLOT(DataArea, Unbind, 15), SLOT(DataArea, BindThrough, 16), SLOT(DataArea, UnbindThrough, 17)});
  // With an adjustment of 0, a call through this member pointer uses the object's address as it
  // is, without shifting it.
  EXPECT_EQ(AdjustmentOf(&F64BlockArea::GetLink), 0u);
}

TEST(ModuleSlots, MemberInterfaces) {
  // A position holds for its own interface only: ReportMonitor is 4 in ModuleDriveLink but 5 in
  // EncoderEvaluationSetup, and position 1 is HoldTable in HallDetectionSetup but Configure in
  // HallNuvDetectionSetup.
  ExpectSlots({SLOT(ModuleMoverList, Destroy, 0), SLOT(ModuleMoverList, GetList, 1),
               SLOT(ModuleMoverList, CopyEntries, 2),
               SLOT(ModuleMoverList, CopyObjectIds, 3), SLOT(ModuleDriveLink, GetDriveRecord, 0),
               SLOT(ModuleDriveLink, Attach, 1), SLOT(ModuleDriveLink, ForceOperationEnabled, 2),
               SLOT(ModuleDriveLink, ResetMonitor, 3), SLOT(ModuleDriveLink, ReportMonitor, 4),
               SLOT(OnaDriveLink, SetDataPointers, 0), SLOT(OnaDriveLink, Attach, 1),
               SLOT(EncoderEvaluationSetup, ReportMonitor, 5), SLOT(EncoderEvaluationSetup, SetChannelCount, 6),
               SLOT(EncoderEvaluationSetup, BindImage, 7), SLOT(EncoderEvaluationSetup, HoldTableAndChain, 8),
               SLOT(HallEvaluationSetup, GetState, 6), SLOT(HallEvaluationSetup, SetScoreFloor, 7),
               SLOT(HallEvaluationSetup, SetTeachingTargets, 8), SLOT(HallEvaluationSetup, Initialize, 9),
               SLOT(HallEvaluationSetup, StartDecoding, 10), SLOT(HallEvaluationSetup, BindRawValues, 11),
               SLOT(HallEvaluationSetup, HoldTable, 12), SLOT(HallEvaluationSetup, RefreshFitModel, 13),
               SLOT(HallEvaluationSetup, GetFitModel, 14), SLOT(HallDetectionSetup, SetLimits, 0),
               SLOT(HallDetectionSetup, HoldTable, 1), SLOT(HallDetectionSetup, SetSharedValues, 2),
               SLOT(HallNuvDetectionSetup, SetLimits, 0), SLOT(HallNuvDetectionSetup, Configure, 1),
               SLOT(HallNuvDetectionSetup, SetSharedValues, 2)});
  // Covers the same seven interfaces as the list above, but while compiling: one that fails the
  // condition stops the build.
  static_assert(testslots::PlainInterfaces<ModuleMoverList, ModuleDriveLink, OnaDriveLink, EncoderEvaluationSetup,
                                           HallEvaluationSetup, HallDetectionSetup, HallNuvDetectionSetup>);
}

}  // namespace
}  // namespace moduletest
