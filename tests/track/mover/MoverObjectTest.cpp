// The mover object: where its operations sit in its main table, the six
// interface ids it answers, and what a new mover holds.
#include <gtest/gtest.h>

#include "common/VtableSlot.h"
#include "framework/object/ObjectMemory.h"
#include "qb/QbOsSysControl.h"
#include "track/Mover.h"
#include "track/MoverControllerInterface.h"
#include "track/TrackInterfaces.h"

namespace movertest {
namespace {

using namespace QbIoKyr;
using Core::Mover;
using Core::MoverBase;
using testslots::SlotOf;

// Each row pairs an operation with the index it must have in the main table and the index SlotOf
// reads from the member pointer. Indexes 31 to 50 are consecutive, so a virtual operation inserted
// or removed in MoverBase shifts each one after it: one added before RequestTrackChange would move
// that from 33 to 34 and fail from there on.
TEST(MoverTable, TheMoverOperationsFollowTheDataAreaOperationsInTheirOrder) {
  testslots::ExpectSlots({
      {"GetObjParaPtr", 31, SlotOf(&MoverBase::GetObjParaPtr)},
      {"GetDataAreaPointer", 32, SlotOf(&MoverBase::GetDataAreaPointer)},
      {"RequestTrackChange", 33, SlotOf(&MoverBase::RequestTrackChange)},
      {"GetTypeFactor", 34, SlotOf(&MoverBase::GetTypeFactor)},
      {"GetDriveLinkValueB", 35, SlotOf(&MoverBase::GetDriveLinkValueB)},
      {"GetDriveLinkValueA", 36, SlotOf(&MoverBase::GetDriveLinkValueA)},
      {"SetFreeRunning", 37, SlotOf(&MoverBase::SetFreeRunning)},
      {"IsFreeRunning", 38, SlotOf(&MoverBase::IsFreeRunning)},
      {"GetRowHandle", 39, SlotOf(&MoverBase::GetRowHandle)},
      {"BindRowVirtual", 40, SlotOf(&MoverBase::BindRowVirtual)},
      {"GetTarget", 41, SlotOf(&MoverBase::GetTarget)},
      {"SetTarget", 42, SlotOf(&MoverBase::SetTarget)},
      {"SendCurrentsToModules", 43, SlotOf(&MoverBase::SendCurrentsToModules)},
      {"GetExtraParameter", 44, SlotOf(&MoverBase::GetExtraParameter)},
      {"SetExtraParameter", 45, SlotOf(&MoverBase::SetExtraParameter)},
      {"ApplyTrackChange", 46, SlotOf(&MoverBase::ApplyTrackChange)},
      {"Supervise", 47, SlotOf(&MoverBase::Supervise)},
      {"IsPositionValid", 48, SlotOf(&MoverBase::IsPositionValid)},
      {"CycleUpdate", 49, SlotOf(&MoverBase::CycleUpdate)},
      {"RequestDetection", 50, SlotOf(&MoverBase::RequestDetection)},
  });
  // The mover's own class adds nothing to the table, and nothing of the
  // other interfaces it implements moved into it.
  EXPECT_EQ(SlotOf(&Mover::RequestDetection), 50u);
  // Equal slots show that the mover's Destroy overrides the interface's entry and does not open a
  // new one, so a call through IComponentObject reaches it.
  EXPECT_EQ(SlotOf(&Mover::Destroy), SlotOf(&IComponentObject::Destroy));
  // Zero adjustment means the call needs no shift of the object pointer: GetTarget sits in the
  // table at the object's start, not in that of a secondary interface.
  EXPECT_EQ(testslots::AdjustmentOf(&Mover::GetTarget), 0u);
}

TEST(MoverTable, TheMoverInterfacesKeepTheirSlots) {
  static_assert(testslots::PlainInterfaces<IMover, IMoverController, MoverControllerInterface>);
  // IMover and IMoverController begin at 3 because the base interface's operations take the slots
  // before them. MoverControllerInterface begins at 0: nothing precedes AttachMover, so it must
  // not gain a base with virtual operations.
  testslots::ExpectSlots({
      {"IMover::GetOwner", 3, SlotOf(&IMover::GetOwner)},
      {"IMover::GetActPosition", 4, SlotOf(&IMover::GetActPosition)},
      {"IMover::GetTaskObjectId", 5, SlotOf(&IMover::GetTaskObjectId)},
      {"IMover::TryUse", 6, SlotOf(&IMover::TryUse)},
      {"IMover::EndUse", 7, SlotOf(&IMover::EndUse)},
      {"IMover::AttachClient", 8, SlotOf(&IMover::AttachClient)},
      {"IMover::DetachClient", 9, SlotOf(&IMover::DetachClient)},
      {"IMover::Reserved10", 10, SlotOf(&IMover::Reserved10)},
      {"IMoverController::GetObject", 3, SlotOf(&IMoverController::GetObject)},
      {"MoverControllerInterface::AttachMover", 0, SlotOf(&MoverControllerInterface::AttachMover)},
      {"MoverControllerInterface::GetEventCode", 1, SlotOf(&MoverControllerInterface::GetEventCode)},
  });
}

// The tests here use a mover straight from the factory, with no server, unit or row around it.
// What they see is therefore the state before any binding.
class MoverObject : public ::testing::Test {
 protected:
  void SetUp() override {
    mover = NewComponentObject<Mover>();
    ASSERT_NE(mover, nullptr);
    // The test takes the first reference itself. The count is then 1, which is why the Release in
    // TearDown must answer 0.
    mover->AddRef();
  }
  // This is also the check for lost references: a test that keeps an answer of QueryInterface
  // without releasing it ends with a count above 0 here.
  void TearDown() override { EXPECT_EQ(mover->Release(), 0u); }
  Mover* mover = nullptr;
};

TEST_F(MoverObject, AnswersExactlyItsSixInterfacesWithAReferenceEach) {
  struct Case {
    QbGuid iid;
    void* expected;
  };
  // A null expectation means that only a non-null answer is required, because the test has no
  // accessor for the address of that interface.
  const Case cases[] = {
      {IID_IBaseInterface, static_cast<IComponentObject*>(mover)},
      {IID_IBaseInterface2, static_cast<IComponentObject*>(mover)},
      {IID_IComponentObject, static_cast<IComponentObject*>(mover)},
      {IID_IAdiImage, nullptr},
      {IID_IParameterPointer, nullptr},
      {IID_IMover, mover->MoverInterfacePointer()},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(mover->QueryInterface(c.iid, &out), QB_OK);
    ASSERT_NE(out, nullptr);
    if (c.expected) {
      EXPECT_EQ(out, c.expected);
    }
    // AddRef answers the new count, so it serves as a probe: 1 from SetUp, 1 from the query and 1
    // from this call make 3. Both extra references go back below.
    EXPECT_EQ(mover->AddRef(), 3u);  // ours, the answer's, this one
    mover->Release();
    // The answer is released through the pointer it came as, so a secondary interface has to count
    // on the mover itself for TearDown to reach 0.
    static_cast<IBaseInterface*>(out)->Release();
  }
  // Each secondary interface leads back to the same object.
  void* adi = nullptr;
  ASSERT_EQ(mover->QueryInterface(IID_IAdiImage, &adi), QB_OK);
  void* back = nullptr;
  ASSERT_EQ(static_cast<IAdiImage*>(adi)->QueryInterface(IID_IComponentObject, &back), QB_OK);
  EXPECT_EQ(back, static_cast<IComponentObject*>(mover));
  static_cast<IBaseInterface*>(back)->Release();
  static_cast<IBaseInterface*>(adi)->Release();

  for (const QbGuid& other : {IID_ITrack, IID_IPart, IID_IMoverController, IID_ICyclic}) {
    // The pointer starts non-null so that the check for null proves that a refused query clears
    // it.
    void* out = mover;
    EXPECT_EQ(mover->QueryInterface(other, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mover->AddRef(), 2u);  // no reference was added
    mover->Release();
  }
  EXPECT_EQ(mover->QueryInterface(IID_IMover, nullptr), QB_E_POINTER);
}

TEST_F(MoverObject, ANewMoverHasItsClassAndSettingsAndNoRow) {
  QbGuid clsid{};
  ASSERT_EQ(mover->GetClassId(&clsid), QB_OK);
  EXPECT_EQ(clsid, Core::CLSID_Mover);
  uint32_t state = 0;
  mover->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  EXPECT_EQ(mover->Row(), nullptr);
  EXPECT_EQ(mover->GetRowIndex(), -1);
  EXPECT_EQ(mover->Input(), nullptr);
  EXPECT_EQ(mover->GetController(), nullptr);
  EXPECT_FALSE(mover->IsPositionValid());
  EXPECT_FALSE(mover->IsReversed());
  EXPECT_EQ(mover->GetTarget(), nullptr);
  EXPECT_FALSE(mover->IsFreeRunning());
  // The flag has no place to live without a row, so setting it is accepted silently and the mover
  // still answers false.
  mover->SetFreeRunning(true);
  EXPECT_FALSE(mover->IsFreeRunning());
  EXPECT_EQ(mover->GetRowHandle(1), nullptr);
  // The settings take the values until a row exists.
  EXPECT_EQ(mover->SetConfiguredPartId(0x03030007), QB_OK);
  EXPECT_EQ(mover->GetConfiguredPartId(), 0x03030007u);
  EXPECT_EQ(mover->SetConfiguredPartPosition(12.5), QB_OK);
  EXPECT_EQ(mover->GetConfiguredPartPosition(), 12.5);
  EXPECT_EQ(mover->SetControllerSlot(3), QB_OK);
  EXPECT_EQ(mover->SetParameterSetSlot(4), QB_OK);
  // Without a row nothing is placed and nothing is flagged.
  mover->SetDetectedId(0x41);
  EXPECT_EQ(mover->GetDetectedId(), 0u);
  EXPECT_FALSE(mover->IsMover1());
  mover->ResetData();
  // A null topology is passed on purpose: without a row the call has to return before it uses the
  // track, and the current track id stays 0.
  mover->PlaceOnTrack(nullptr, MoverPositionState{});
  EXPECT_EQ(mover->GetCurrentTrackId(), 0u);
}

TEST(MoverMemory, TheFactoryTakesItsBlocksFromTheRuntimeAllocatorAndGivesThemBack) {
  QbMemStats before{};
  // The counts are compared as differences, since other blocks may be live when the test begins.
  // The first snapshot has to come before the factory call.
  QbStandInGetMemStats(&before);
  Mover* mover = NewComponentObject<Mover>();
  ASSERT_NE(mover, nullptr);
  mover->AddRef();
  QbMemStats made{};
  QbStandInGetMemStats(&made);
  EXPECT_EQ(made.liveBlocks - before.liveBlocks, 2);  // the object and its settings
  EXPECT_EQ(mover->Release(), 0u);
  QbMemStats after{};
  QbStandInGetMemStats(&after);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

}  // namespace
}  // namespace movertest
